import { format, setDefaultOptions, startOfWeek } from "date-fns";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setArabicDateDefaults } from "./dates";

describe("page date formatting", () => {
  beforeAll(() => setArabicDateDefaults());
  afterAll(() => setDefaultOptions({}));

  it.each([
    { date: new Date(2025, 0, 4), pattern: "EEE d MMMM", expected: "سبت 4 يناير" },
    { date: new Date(2025, 0, 6), pattern: "EEE d MMM", expected: "إثنين 6 يناير" },
    { date: new Date(2025, 11, 31, 9, 5), pattern: "d MMMM yyyy HH:mm", expected: "31 ديسمبر 2025 09:05" },
  ])("writes $expected with Arabic names and Western digits", ({ date, pattern, expected }) => {
    expect(format(date, pattern)).toBe(expected);
  });

  it("starts weeks on Saturday", () => {
    expect(startOfWeek(new Date(2025, 0, 6))).toEqual(new Date(2025, 0, 4));
    expect(startOfWeek(new Date(2025, 0, 4))).toEqual(new Date(2025, 0, 4));
  });
});
