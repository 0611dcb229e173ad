import { addDays, addWeeks, format, isValid } from "date-fns";
import { pageLocale } from "../../../lib/dates";

// The hours log's weeks start on Saturday, whatever the service's policy says.
const WEEK_OPTIONS = { locale: pageLocale, weekStartsOn: 6 } as const;

export function shiftWeek(weekStart: Date, weeks: number): Date {
  return addWeeks(weekStart, weeks);
}

// "الأسبوع: 4 يناير – 10 يناير"
export function weekLine(weekStart: Date): string {
  const day = (date: Date) => format(date, "d MMMM", WEEK_OPTIONS);
  return `الأسبوع: ${day(weekStart)} – ${day(addDays(weekStart, 6))}`;
}

// A day's "YYYY-MM-DD" read as a local calendar day; null when the text names none.
export function parseCalendarDay(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  // new Date rolls 2025-02-30 over into March; such a text names no day.
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day ? date : null;
}

// "سبت 4 يناير". A text that names no day is shown as the service sent it.
export function dayHeading(text: string): string {
  const date = parseCalendarDay(text);
  return date ? format(date, "EEE d MMMM", WEEK_OPTIONS) : text;
}

// "HH:mm" in local time; empty for a missing or unreadable time.
export function clockTime(isoText: string | undefined): string {
  if (isoText === undefined || isoText === null) return "";
  const date = new Date(isoText);
  return isValid(date) ? format(date, "HH:mm") : "";
}

export function timeRangeText(range: { start?: string; end?: string } | undefined): string {
  return `${clockTime(range?.start)} - ${clockTime(range?.end)}`;
}
