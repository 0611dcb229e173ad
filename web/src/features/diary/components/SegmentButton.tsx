import clsx from "clsx";
import type { DiarySegment } from "../../../lib/api/records";
import { formatMinutes } from "../../../lib/format-minutes";
import { activityPercent, shownScreenshots } from "../logic/diary-sums";
import { timeRangeText } from "../logic/week";
import { Chip } from "./Chip";

interface SegmentButtonProps {
  segment: DiarySegment;
  locked: boolean;
  onSelect: (segment: DiarySegment) => void;
}

export function SegmentButton({ segment, locked, onSelect }: SegmentButtonProps) {
  const low = segment.is_low_activity === true;
  const screenshots = shownScreenshots(segment);
  return (
    <button
      type="button"
      // Stays focusable and readable on a locked day; the press is refused below.
      aria-disabled={locked || undefined}
      onClick={() => {
        if (!locked) onSelect(segment);
      }}
      className={clsx(
        "flex min-h-[92px] w-full flex-col gap-1.5 rounded-card border p-2 text-right transition-colors duration-150 ease-[cubic-bezier(.4,0,.2,1)]",
        low ? "border-warning/40 bg-warning/5" : "border-border bg-[#f7f8fb]",
        locked ? "cursor-not-allowed opacity-60" : low ? "hover:bg-warning/10" : "hover:bg-[#f3f4f6]",
      )}
    >
      {/* In the narrowest columns a long duration goes under the time range, still at the far end. */}
      <span className="flex w-full flex-wrap items-center gap-x-1 text-small">
        <span className="whitespace-nowrap text-[#4b5563]">{timeRangeText(segment.time_range)}</span>
        <span className="ms-auto whitespace-nowrap font-bold text-text">
          {formatMinutes(segment.duration_minutes ?? 0)}
        </span>
      </span>
      <span className="block h-1.5 w-full overflow-hidden rounded-full bg-[#e5e7eb]">
        <span
          className={clsx("block h-full rounded-full", low ? "bg-warning" : "bg-primary")}
          style={{ width: `${Math.min(100, Math.max(0, activityPercent(segment)))}%` }}
        />
      </span>
      <span className="flex flex-wrap gap-1">
        <Chip>{segment.is_manual === true ? "يدوي" : "تلقائي"}</Chip>
        {low && <Chip tone="warning">نشاط منخفض</Chip>}
        {screenshots.length > 0 && <Chip>لقطات: {screenshots.length}</Chip>}
      </span>
      {screenshots.length > 0 && (
        <span className="flex gap-1">
          {screenshots.map((shot, index) => (
            <span key={`${shot.id}-${index}`} data-testid="thumbnail" className="block h-8 w-8 overflow-hidden rounded-md bg-[#e5e7eb]">
              {shot.thumb_url && <img src={shot.thumb_url} alt="لقطة" className="h-full w-full object-cover" />}
            </span>
          ))}
        </span>
      )}
    </button>
  );
}
