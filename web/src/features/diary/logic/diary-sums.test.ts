import { describe, expect, it } from "vitest";
import type { DiaryDay, DiarySegment } from "../../../lib/api/records";
import { diarySums, shownScreenshots } from "./diary-sums";

const segment = (minutes: number | undefined, flags: Partial<DiarySegment> = {}): DiarySegment => ({
  id: Math.random(),
  duration_minutes: minutes,
  is_manual: false,
  is_low_activity: false,
  ...flags,
});

describe("diarySums", () => {
  it.each<{ name: string; days: DiaryDay[]; sums: ReturnType<typeof diarySums> }>([
    { name: "no days", days: [], sums: { total: 0, lowActivity: 0, manual: 0 } },
    {
      name: "25 low-activity minutes over two days and no manual minutes",
      days: [
        { date: "2025-01-04", total_minutes: 30, locked: false, segments: [segment(10, { is_low_activity: true }), segment(20)] },
        { date: "2025-01-05", total_minutes: 15, locked: true, segments: [segment(15, { is_low_activity: true })] },
      ],
      sums: { total: 45, lowActivity: 25, manual: 0 },
    },
    {
      name: "a manual low-activity segment counts in both sums",
      days: [{ date: "2025-01-04", total_minutes: 60, locked: false, segments: [segment(60, { is_manual: true, is_low_activity: true })] }],
      sums: { total: 60, lowActivity: 60, manual: 60 },
    },
    {
      name: "the total is the days' own totals, not the segments' sum",
      days: [{ date: "2025-01-04", total_minutes: 90, locked: false, segments: [segment(10)] }],
      sums: { total: 90, lowActivity: 0, manual: 0 },
    },
    {
      name: "missing figures and missing segment lists count as 0",
      days: [
        { date: "2025-01-04", locked: false },
        { date: "2025-01-05", total_minutes: 5, locked: false, segments: [segment(undefined, { is_manual: true, is_low_activity: true })] },
      ],
      sums: { total: 5, lowActivity: 0, manual: 0 },
    },
  ])("$name", ({ days, sums }) => {
    expect(diarySums(days)).toEqual(sums);
  });
});

describe("shownScreenshots", () => {
  it.each([
    { count: 0, shown: 0 },
    { count: 1, shown: 1 },
    { count: 3, shown: 3 },
    { count: 5, shown: 3 },
  ])("$count screenshots show $shown", ({ count, shown }) => {
    const screenshots = Array.from({ length: count }, (_, i) => ({ id: i, thumb_url: `/t/${i}.png` }));
    const result = shownScreenshots(segment(10, { screenshots }));
    expect(result.map((s) => s.id)).toEqual(screenshots.slice(0, shown).map((s) => s.id));
  });

  it("a segment without a screenshot list shows none", () => {
    expect(shownScreenshots(segment(10))).toEqual([]);
  });
});
