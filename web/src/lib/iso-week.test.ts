import { describe, expect, it } from "vitest";
import { isoWeekKey } from "./iso-week";

describe("isoWeekKey", () => {
  const cases: { name: string; date: Date; expected: string }[] = [
    { name: "early January in the last week of the year before", date: new Date(2021, 0, 2), expected: "2020-W53" },
    { name: "a Saturday in week 01", date: new Date(2025, 0, 4), expected: "2025-W01" },
    { name: "late December of a 52-week year", date: new Date(2024, 11, 28), expected: "2024-W52" },
    { name: "late December belonging to week 01 of the next year", date: new Date(2024, 11, 30), expected: "2025-W01" },
    { name: "a Monday starts its week", date: new Date(2025, 0, 6), expected: "2025-W02" },
    { name: "a Sunday ends its week", date: new Date(2025, 0, 5), expected: "2025-W01" },
    { name: "a single-digit week gets two digits", date: new Date(2023, 2, 1), expected: "2023-W09" },
    { name: "the time of day plays no part", date: new Date(2021, 0, 3, 23, 59, 59), expected: "2020-W53" },
    { name: "week 53 of a long year", date: new Date(2026, 11, 31), expected: "2026-W53" },
  ];
  it.each(cases)("$name", ({ date, expected }) => {
    expect(isoWeekKey(date)).toBe(expected);
  });
});
