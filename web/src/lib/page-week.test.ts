import { describe, expect, it } from "vitest";
import type { DiaryDay, WorkDiary } from "./api/records";
import { calendarDayKey, placeDays, weekDays, weekStartOf, weekValuesFor } from "./page-week";

describe("week values of a Saturday-to-Friday week", () => {
  // Under the ISO reading the first value holds the Saturday and Sunday, the second Monday to
  // Friday; under the Saturday reading the first value is the whole week.
  it.each([
    { name: "a week inside one year", start: new Date(2025, 0, 4), values: ["2025-W01", "2025-W02"] },
    { name: "a week across the new year", start: new Date(2024, 11, 28), values: ["2024-W52", "2025-W01"] },
    { name: "a week after a 53-week year", start: new Date(2021, 0, 2), values: ["2020-W53", "2021-W01"] },
    { name: "the last week of a 53-week year", start: new Date(2026, 11, 26), values: ["2026-W52", "2026-W53"] },
    { name: "week 53 and week 01", start: new Date(2027, 0, 2), values: ["2026-W53", "2027-W01"] },
  ])("$name", ({ start, values }) => {
    expect(weekValuesFor(start)).toEqual(values);
  });

  it("names the seven local days Saturday first, across a month's end", () => {
    expect(weekDays(new Date(2025, 0, 25))).toEqual([
      "2025-01-25", "2025-01-26", "2025-01-27", "2025-01-28", "2025-01-29", "2025-01-30", "2025-01-31",
    ]);
    expect(calendarDayKey(weekStartOf(new Date(2025, 0, 8, 23, 59)))).toBe("2025-01-04");
  });
});

describe("placeDays", () => {
  const day = (date: string, total: number): DiaryDay => ({ date, total_minutes: total, locked: false });
  const span = weekDays(new Date(2025, 0, 4));
  // What a service answers for 2025-W01 and 2025-W02 under each reading.
  const readings: { name: string; answers: WorkDiary[] }[] = [
    {
      name: "ISO weeks (Monday to Sunday)",
      answers: [
        { days: ["2024-12-30", "2024-12-31", "2025-01-01", "2025-01-02", "2025-01-03", "2025-01-04", "2025-01-05"].map((d, i) => day(d, i)) },
        { days: ["2025-01-06", "2025-01-07", "2025-01-08", "2025-01-09", "2025-01-10", "2025-01-11", "2025-01-12"].map((d, i) => day(d, 10 + i)) },
      ],
    },
    {
      name: "Saturday weeks",
      answers: [
        { days: span.map((d, i) => day(d, 5 + i)) },
        { days: ["2025-01-11", "2025-01-12", "2025-01-13", "2025-01-14", "2025-01-15", "2025-01-16", "2025-01-17"].map((d) => day(d, 99)) },
      ],
    },
  ];
  it.each(readings)("fills the seven days under $name, and only them", ({ answers }) => {
    const placed = placeDays(span, answers);
    expect(placed.map((d) => d?.date)).toEqual(span);
    expect(placed.every((d) => d?.total_minutes !== 99)).toBe(true);
  });

  it("leaves a day no answer holds empty, takes a doubled date from the first answer, and skips odd entries", () => {
    const placed = placeDays(span, [
      { days: [day("2025-01-05", 1), day("2025-01-04", 2)] },
      undefined,
      { days: [day("2025-01-05", 3), { locked: false } as DiaryDay, null as unknown as DiaryDay] },
      {} as WorkDiary,
    ]);
    expect(placed.map((d) => d?.total_minutes)).toEqual([2, 1, undefined, undefined, undefined, undefined, undefined]);
    expect(placeDays(span, [])).toEqual(Array(7).fill(undefined));
  });
});
