import { Dialog } from "../../../components/Dialog";
import { OwnText } from "../../../components/OwnText";
import type { Contract } from "../../../lib/api/records";
import type { ManualTime } from "../hooks/useManualTime";
import { useTrackerScreenStore } from "../state/screen-store";

const field =
  "w-full rounded-card border border-[#e5e7eb] bg-white px-3 text-sm outline-none focus:border-primary/60 focus:ring-4 focus:ring-primary/15";

export function ManualTimeDialog({ contract, manual }: { contract: Contract; manual: ManualTime }) {
  const minutesText = useTrackerScreenStore((s) => s.manualMinutesText);
  const reason = useTrackerScreenStore((s) => s.manualReason);
  const error = useTrackerScreenStore((s) => s.manualError);
  const set = useTrackerScreenStore((s) => s.set);
  // Closing keeps the fields as typed.
  const close = () => set({ manualDialogOpen: false });
  return (
    <Dialog labelledBy="manual-title">
      <div className="mb-3 flex items-center justify-between">
        <h2 id="manual-title" className="text-base font-bold text-[#111827]">
          إضافة وقت يدوي
        </h2>
        <button
          type="button"
          onClick={close}
          aria-label="إغلاق"
          className="flex h-8 w-8 items-center justify-center rounded-full text-[#6b7280] hover:bg-[#f3f4f6]"
        >
          ✕
        </button>
      </div>
      <p className="mb-3 text-sm text-[#4b5563]">
        سيتم إرسال الوقت اليدوي مباشرة إلى <OwnText as="strong" className="font-bold">
          {contract.project_title}
        </OwnText> للمراجعة وفق سياسة العقد.
      </p>
      <label className="mb-3 block">
        <span className="mb-1 block text-small font-semibold text-[#6b7280]">المدة (دقائق)</span>
        <input
          type="number"
          min={1}
          value={minutesText}
          onChange={(event) => set({ manualMinutesText: event.target.value })}
          placeholder="مثال: 30"
          className={`${field} h-9`}
        />
      </label>
      <label className="mb-3 block">
        <span className="mb-1 block text-small font-semibold text-[#6b7280]">نبذة</span>
        <OwnText
          as="textarea"
          rows={3}
          value={reason}
          onChange={(event) => set({ manualReason: event.target.value })}
          placeholder="ماذا أنجزت؟"
          className={`${field} resize-none py-2`}
        />
      </label>
      {error !== null && (
        <OwnText as="p" role="alert" className="mb-3 text-sm text-[#dc2626]">
          {error}
        </OwnText>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={close}
          className="rounded-card border border-[#e5e7eb] bg-white px-4 py-2 text-sm font-semibold text-[#374151] hover:bg-[#f9fafb]"
        >
          إلغاء
        </button>
        <button
          type="button"
          onClick={manual.send}
          disabled={!manual.canSend}
          className="rounded-card bg-primary px-4 py-2 text-sm font-semibold text-white hover:bg-[#4338ca] disabled:cursor-not-allowed disabled:opacity-60"
        >
          {manual.sending ? "جارٍ الإرسال..." : "إرسال للمراجعة"}
        </button>
      </div>
    </Dialog>
  );
}
