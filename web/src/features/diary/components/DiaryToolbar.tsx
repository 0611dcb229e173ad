import { formatMinutes } from "../../../lib/format-minutes";
import type { DiarySums } from "../logic/diary-sums";
import { Chip } from "./Chip";

interface DiaryToolbarProps {
  weekLine: string;
  sums: DiarySums;
  onPrevious: () => void;
  onNext: () => void;
}

const NAV_BUTTON =
  "flex h-8 w-8 items-center justify-center rounded-lg border border-border bg-white text-lg leading-none text-text hover:bg-[#f3f4f6] focus:outline-none focus:ring-2 focus:ring-primary/30";

export function DiaryToolbar({ weekLine, sums, onPrevious, onNext }: DiaryToolbarProps) {
  return (
    <div className="flex h-11 items-center justify-between gap-3 rounded-card border border-border bg-white px-3">
      <div className="flex shrink-0 items-center gap-1.5">
        <button type="button" aria-label="الأسبوع السابق" onClick={onPrevious} className={NAV_BUTTON}>
          ‹
        </button>
        <button type="button" aria-label="الأسبوع التالي" onClick={onNext} className={NAV_BUTTON}>
          ›
        </button>
      </div>
      <p data-testid="week-line" className="truncate text-sm font-semibold text-text">
        {weekLine}
      </p>
      <div className="flex shrink-0 items-center gap-1.5">
        <Chip tone="primary">إجمالي: {formatMinutes(sums.total)}</Chip>
        <Chip tone="warning">نشاط منخفض: {formatMinutes(sums.lowActivity)}</Chip>
        {sums.manual > 0 && <Chip>وقت يدوي: {formatMinutes(sums.manual)}</Chip>}
      </div>
    </div>
  );
}
