import type { DiarySegment } from "../../../lib/api/records";
import { formatMinutes } from "../../../lib/format-minutes";
import { activityPercent } from "../logic/diary-sums";
import { timeRangeText } from "../logic/week";

interface SegmentDetailsProps {
  segment: DiarySegment;
  onClose: () => void;
}

// Closed only by its own button: a press on the veil keeps it open.
export function SegmentDetails({ segment, onClose }: SegmentDetailsProps) {
  const preview = segment.screenshots?.[0]?.thumb_url;
  const lines: [string, string][] = [
    ["المدة", formatMinutes(segment.duration_minutes ?? 0)],
    ["الفترة", timeRangeText(segment.time_range)],
    ["النشاط", `${activityPercent(segment)}%`],
    ["نوع الإدخال", segment.is_manual === true ? "يدوي" : "تلقائي"],
  ];
  return (
    <div className="fixed inset-0 z-20 flex justify-end bg-black/40">
      <aside
        role="dialog"
        aria-modal="true"
        aria-labelledby="segment-details-title"
        className="flex h-full w-full max-w-[420px] flex-col gap-4 overflow-y-auto bg-white p-4 shadow"
      >
        <header className="flex items-center justify-between">
          <h2 id="segment-details-title" className="text-base font-bold text-text">
            تفاصيل المقطع
          </h2>
          <button
            type="button"
            onClick={onClose}
            className="flex h-8 w-8 items-center justify-center rounded-lg border border-border text-lg leading-none text-text hover:bg-[#f3f4f6]"
          >
            ×
          </button>
        </header>
        <div className="flex h-[180px] items-center justify-center overflow-hidden rounded-card border border-border bg-[#f9fafb] text-sm text-[#6b7280]">
          {preview ? <img src={preview} alt="لقطة" className="h-full w-full object-cover" /> : "معاينة اللقطة"}
        </div>
        <dl className="divide-y rounded-card border border-border">
          {lines.map(([label, value]) => (
            <div key={label} className="flex items-center justify-between px-3 py-2 text-sm">
              <dt className="text-[#6b7280]">{label}</dt>
              <dd className="font-semibold text-text">{value}</dd>
            </div>
          ))}
        </dl>
        {segment.is_low_activity === true && (
          <p className="rounded-card border border-warning/40 bg-warning/10 p-3 text-sm font-semibold text-warning">
            تم رصد نشاط منخفض في هذا المقطع
          </p>
        )}
      </aside>
    </div>
  );
}
