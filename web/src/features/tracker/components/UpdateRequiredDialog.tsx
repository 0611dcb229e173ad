import { Dialog } from "../../../components/Dialog";
import { openAboutWindow } from "../../../lib/windows";
import { useTrackerScreenStore } from "../state/screen-store";

export function UpdateRequiredDialog() {
  const set = useTrackerScreenStore((s) => s.set);
  return (
    <Dialog labelledBy="update-title">
      <h2 id="update-title" className="mb-2 text-base font-bold text-[#111827]">
        تحديث مطلوب
      </h2>
      <p className="mb-4 text-sm text-[#4b5563]">
        يتطلب الاستمرار تثبيت التحديث الأخير. افتح نافذة المعلومات أو صفحة التنزيلات لإكمال التحديث.
      </p>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={() => set({ updateRequired: false })}
          className="rounded-card border border-[#e5e7eb] bg-white px-4 py-2 text-sm font-semibold text-[#374151] hover:bg-[#f9fafb]"
        >
          لاحقاً
        </button>
        <button
          type="button"
          onClick={() => void openAboutWindow()}
          className="rounded-card bg-primary px-4 py-2 text-sm font-semibold text-white hover:bg-[#4338ca]"
        >
          حول التتبع
        </button>
      </div>
    </Dialog>
  );
}
