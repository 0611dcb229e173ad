import { describe, expect, it } from "vitest";
import { dayHeading, parseCalendarDay, shiftWeek, timeRangeText, weekLine } from "./week";
import { isoWeekKey } from "../../../lib/iso-week";
import { weekStartOf } from "../../../lib/page-week";

describe("weekStartOf", () => {
  it.each([
    { name: "a Monday goes back to the Saturday two days before", now: new Date(2025, 0, 6, 15, 30), start: new Date(2025, 0, 4), key: "2025-W01" },
    { name: "a Saturday starts its own week, at midnight", now: new Date(2025, 0, 4, 23, 59), start: new Date(2025, 0, 4), key: "2025-W01" },
    { name: "a Friday belongs to the week of the Saturday before", now: new Date(2025, 0, 10, 0, 0), start: new Date(2025, 0, 4), key: "2025-W01" },
    { name: "a Sunday across the new year", now: new Date(2021, 0, 3, 8), start: new Date(2021, 0, 2), key: "2020-W53" },
    { name: "a Thursday early in January", now: new Date(2025, 0, 2), start: new Date(2024, 11, 28), key: "2024-W52" },
  ])("$name", ({ now, start, key }) => {
    expect(weekStartOf(now)).toEqual(start);
    expect(isoWeekKey(weekStartOf(now))).toBe(key);
  });

  it("three weeks back and three forward return to the same week, with no limit either way", () => {
    const start = weekStartOf(new Date(2025, 0, 6));
    let week = start;
    for (let i = 0; i < 3; i++) week = shiftWeek(week, -1);
    expect(week).toEqual(new Date(2024, 11, 14));
    for (let i = 0; i < 3; i++) week = shiftWeek(week, 1);
    expect(week).toEqual(start);
    const far = shiftWeek(start, 520);
    expect([far.getDay(), Math.round((far.getTime() - start.getTime()) / 86_400_000)]).toEqual([6, 3640]);
    expect(shiftWeek(start, -520).getDay()).toBe(6);
  });

  it.each(["Europe/Berlin", "America/New_York", "Australia/Sydney", "America/Santiago"])(
    "keeps Saturday 00:00 local time across daylight-saving changes in %s",
    (zone) => {
      const saved = process.env.TZ;
      process.env.TZ = zone;
      try {
        let week = weekStartOf(new Date(2025, 0, 8, 12));
        for (let i = 0; i < 60; i++) {
          week = shiftWeek(week, 1);
          expect([week.getDay(), week.getHours(), week.getMinutes()]).toEqual([6, 0, 0]);
        }
        expect(weekStartOf(new Date(2025, 9, 27, 1, 30))).toEqual(new Date(2025, 9, 25));
      } finally {
        process.env.TZ = saved;
      }
    },
  );
});

describe("date texts", () => {
  it.each([
    { start: new Date(2025, 0, 4), line: "الأسبوع: 4 يناير – 10 يناير" },
    { start: new Date(2024, 11, 28), line: "الأسبوع: 28 ديسمبر – 3 يناير" },
    { start: new Date(2025, 1, 22), line: "الأسبوع: 22 فبراير – 28 فبراير" },
  ])("week line $line", ({ start, line }) => {
    expect(weekLine(start)).toBe(line);
  });

  const MONTHS = ["يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"];
  it("writes every month name and Western digits", () => {
    const headings = MONTHS.map((_, m) => dayHeading(`2025-${String(m + 1).padStart(2, "0")}-15`).split(" ")[2]);
    expect(headings).toEqual(MONTHS);
  });

  it.each([
    { text: "2025-01-04", heading: "سبت 4 يناير" },
    { text: "2025-01-05", heading: "أحد 5 يناير" },
    { text: "2025-01-06", heading: "إثنين 6 يناير" },
    { text: "2025-01-07", heading: "ثلاثاء 7 يناير" },
    { text: "2025-01-08", heading: "أربعاء 8 يناير" },
    { text: "2025-01-09", heading: "خميس 9 يناير" },
    { text: "2025-01-10", heading: "جمعة 10 يناير" },
    { text: "2025-02-30", heading: "2025-02-30" },
    { text: "", heading: "" },
  ])("day heading of '$text' is '$heading'", ({ text, heading }) => {
    expect(dayHeading(text)).toBe(heading);
  });

  it("reads a day's date as a local calendar day", () => {
    expect(parseCalendarDay("2025-01-04")).toEqual(new Date(2025, 0, 4));
    expect(parseCalendarDay("2025-1-4")).toBeNull();
  });

  it.each([
    { name: "both ends, local time", range: { start: iso(2025, 0, 4, 9, 5), end: iso(2025, 0, 4, 9, 15) }, text: "09:05 - 09:15" },
    { name: "24-hour clock", range: { start: iso(2025, 0, 4, 23, 50), end: iso(2025, 0, 5, 0, 0) }, text: "23:50 - 00:00" },
    { name: "no end", range: { start: iso(2025, 0, 4, 14, 0) }, text: "14:00 - " },
    { name: "no start", range: { end: iso(2025, 0, 4, 14, 0) }, text: " - 14:00" },
    { name: "no range", range: undefined, text: " - " },
    { name: "unreadable texts", range: { start: "soon", end: "" }, text: " - " },
  ])("time range: $name", ({ range, text }) => {
    expect(timeRangeText(range)).toBe(text);
  });
});

function iso(y: number, m: number, d: number, h: number, min: number): string {
  return new Date(y, m, d, h, min).toISOString();
}
