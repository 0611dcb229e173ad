import { AppLogo } from "../../../components/AppLogo";
import { OwnText } from "../../../components/OwnText";
import { openExternal } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";

export function ListLoading() {
  return (
    <div className="flex flex-col items-center gap-3 pt-16">
      <AppLogo className="h-24 w-24" />
      <p className="text-sm text-[#6b7280]">جاري تحميل التطبيق...</p>
      <div
        role="progressbar"
        aria-label="جاري تحميل التطبيق..."
        className="h-6 w-6 animate-spin-tracker rounded-full border-2 border-primary border-t-transparent"
      />
    </div>
  );
}

export function ListFailed({ message }: { message: string }) {
  return (
    <OwnText as="p" role="alert" className="rounded-card border border-[#fecaca] bg-[#fef2f2] px-3 py-2 text-sm text-[#b91c1c]">
      {message}
    </OwnText>
  );
}

export function ListEmpty() {
  const findWork = () => {
    openExternal(`${WEB_BASE}/projects`).catch((error: unknown) => console.error("open projects page failed", error));
  };
  return (
    <div className="flex flex-col items-center gap-2 rounded-panel border border-[#e5e7eb] bg-white px-6 py-8 text-center shadow-sm">
      <span aria-hidden="true" className="text-4xl">
        🌙
      </span>
      <p className="text-base font-semibold text-[#111827]">لا توجد عقود مفتوحة حالياً</p>
      <p className="text-sm text-[#6b7280]">ابدأ بالبحث عن عمل جديد.</p>
      <button
        type="button"
        onClick={findWork}
        className="mt-2 rounded-card bg-primary px-5 py-2 text-sm font-semibold text-white hover:bg-[#4338ca]"
      >
        ابحث عن عمل
      </button>
    </div>
  );
}
