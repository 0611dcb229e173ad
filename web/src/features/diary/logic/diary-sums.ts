import type { DiaryDay, DiarySegment } from "../../../lib/api/records";

export interface DiarySums {
  total: number;
  lowActivity: number;
  manual: number;
}

// A missing (or non-numeric) figure counts as 0, so one odd day cannot turn every chip into NaN.
const figure = (value: number | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function diarySums(days: readonly DiaryDay[]): DiarySums {
  const sums: DiarySums = { total: 0, lowActivity: 0, manual: 0 };
  for (const day of days) {
    sums.total += figure(day.total_minutes);
    for (const segment of day.segments ?? []) {
      const minutes = figure(segment.duration_minutes);
      if (segment.is_low_activity === true) sums.lowActivity += minutes;
      if (segment.is_manual === true) sums.manual += minutes;
    }
  }
  return sums;
}

// A card shows at most three screenshots of a segment, and counts only those.
export const MAX_THUMBNAILS = 3;

export function shownScreenshots(segment: DiarySegment) {
  return (segment.screenshots ?? []).slice(0, MAX_THUMBNAILS);
}

export function activityPercent(segment: DiarySegment): number {
  return figure(segment.activity_percent);
}
