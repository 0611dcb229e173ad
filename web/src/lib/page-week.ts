// The page's week (Saturday to Friday, local days) and how it is read from the service's
// hours log. The service names a week by an ISO week designation, and two readings of that
// name are in use: the ISO week itself (Monday to Sunday), and the Saturday-to-Friday week
// whose Saturday lies in that ISO week. The page does not know which one a service follows,
// so it asks for every week value whose days can hold a day it shows, under either reading,
// and places the answers' days by their own `date`.
import { addDays, format, startOfDay, startOfWeek } from "date-fns";
import type { DiaryDay, WorkDiary } from "./api/records";
import { isoWeekKey } from "./iso-week";

const SATURDAY = 6;

// The first day (local midnight) of the week holding `date`.
export function weekStartOf(date: Date): Date {
  return startOfWeek(startOfDay(date), { weekStartsOn: SATURDAY });
}

// A local calendar day as the service writes a day's `date`: "YYYY-MM-DD".
export function calendarDayKey(date: Date): string {
  return format(date, "yyyy-MM-dd");
}

// The seven calendar days of the week that starts on `weekStart`, Saturday first.
export function weekDays(weekStart: Date): string[] {
  return Array.from({ length: 7 }, (_, i) => calendarDayKey(addDays(weekStart, i)));
}

// Every week value whose days can touch the week from `weekStart`: for each of its days the
// ISO week that holds it, and the ISO week of the Saturday that starts its Saturday week. For
// a Saturday-to-Friday week these are the ISO week of its Saturday and the one after.
export function weekValuesFor(weekStart: Date): string[] {
  const values = new Set<string>();
  for (let i = 0; i < 7; i++) {
    const day = addDays(weekStart, i);
    values.add(isoWeekKey(weekStartOf(day)));
    values.add(isoWeekKey(day));
  }
  return [...values];
}

// The days of `days` out of the answers, one place per day in that order: the answers' day
// with that `date`, or undefined where none has it (the page fills in no day). Days of the
// answers outside `days` are left out; a date that two answers hold is taken from the first.
export function placeDays(days: readonly string[], answers: readonly (WorkDiary | undefined)[]): (DiaryDay | undefined)[] {
  const byDate = new Map<string, DiaryDay>();
  for (const answer of answers) {
    for (const day of Array.isArray(answer?.days) ? answer.days : []) {
      if (day && typeof day.date === "string" && !byDate.has(day.date)) byDate.set(day.date, day);
    }
  }
  return days.map((date) => byDate.get(date));
}
