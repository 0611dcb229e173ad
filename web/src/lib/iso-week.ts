const DAY_MS = 86_400_000;

// ISO 8601 week designation ("2020-W53") of a local calendar date.
export function isoWeekKey(date: Date): string {
  // Work on the calendar day alone, in UTC, so that time zones and DST cannot shift it.
  const day = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
  const weekday = (new Date(day).getUTCDay() + 6) % 7; // Monday 0 ... Sunday 6
  // The Thursday of the same ISO week decides the week-numbering year.
  const thursday = new Date(day + (3 - weekday) * DAY_MS);
  const year = thursday.getUTCFullYear();
  const week = 1 + Math.floor((thursday.getTime() - Date.UTC(year, 0, 1)) / (7 * DAY_MS));
  return `${String(year).padStart(4, "0")}-W${String(week).padStart(2, "0")}`;
}
