import type { DiaryDay, DiarySegment } from "../../../lib/api/records";
import { formatMinutes } from "../../../lib/format-minutes";
import { dayHeading } from "../logic/week";
import { Chip } from "./Chip";
import { SegmentButton } from "./SegmentButton";

interface DayCardProps {
  day: DiaryDay;
  // The grid column of its weekday.
  column: number;
  onSelect: (segment: DiarySegment) => void;
}

export function DayCard({ day, column, onSelect }: DayCardProps) {
  const segments = day.segments ?? [];
  const locked = day.locked === true;
  return (
    <section
      data-testid="day-card"
      className="flex min-w-0 flex-col gap-2 rounded-card border border-border bg-white p-2 shadow-sm"
      style={{ gridColumnStart: column }}
    >
      {/* A seventh of the window has no room for the date and the chip side by side: the date
          has a line of its own (breaking, if ever, between its words), and the chip stands
          beside the day's total, the same way in every column. */}
      <header className="flex flex-col gap-1">
        <h2 className="text-small font-semibold text-text">{dayHeading(day.date)}</h2>
        <div className="flex flex-wrap items-center justify-between gap-1">
          <p className="text-sm font-bold text-text">{formatMinutes(day.total_minutes ?? 0)}</p>
          <Chip tone={locked ? "neutral" : "primary"}>{locked ? "مغلق" : "مفتوح"}</Chip>
        </div>
      </header>
      {segments.length === 0 ? (
        <div className="flex h-20 items-center justify-center rounded-card bg-[#f9fafb] text-small text-[#6b7280]">
          لا توجد شرائح
        </div>
      ) : (
        segments.map((segment, index) => (
          <SegmentButton key={`${segment.id}-${index}`} segment={segment} locked={locked} onSelect={onSelect} />
        ))
      )}
    </section>
  );
}
