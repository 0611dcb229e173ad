import { useNavigate } from "../../../lib/hash-router";
import { PageLayout } from "../../../components/PageLayout";
import { WeekBar } from "../../../components/WeekBar";
import { OwnText } from "../../../components/OwnText";
import { useContracts } from "../../../lib/api/queries";
import type { Contract } from "../../../lib/api/records";
import { openExternal } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";
import { weekFigures } from "../../../lib/contract-week";
import { errorMessage } from "../../../lib/error-message";
import { formatMinutes } from "../../../lib/format-minutes";
import { useSessionStore } from "../../../lib/session-store";

const FAILED_TEXT = "تعذر تحميل العقود";

function openServicePage(path: string) {
  openExternal(`${WEB_BASE}${path}`).catch((error: unknown) => console.error("open service page failed", error));
}

function ContractCard({ contract, onOpen }: { contract: Contract; onOpen: () => void }) {
  const week = weekFigures(contract);
  return (
    <article className="flex flex-col gap-3 rounded-panel border border-border bg-white p-4 shadow-sm">
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <OwnText as="h2" className="text-base font-semibold text-text">
            {contract.project_title}
          </OwnText>
          <OwnText as="p" className="text-xs text-[#6b7280]">
            {contract.client_name}
          </OwnText>
        </div>
        <OwnText className="shrink-0 rounded-full border border-border bg-[#f9fafb] px-2.5 text-small font-semibold text-[#4b5563]">
          {contract.status}
        </OwnText>
      </div>
      <div className="flex items-center justify-between gap-3 text-sm">
        <span className="font-semibold text-primary">${contract.hourly_rate}/س</span>
        <span className="text-[#6b7280]">الحد الأسبوعي: {formatMinutes((contract.weekly_limit ?? 0) * 60)}</span>
      </div>
      <div>
        <div className="mb-1 flex items-center justify-between text-sm">
          <span className="text-[#6b7280]">هذا الأسبوع</span>
          <span data-testid="week-figures" className="font-semibold text-text">
            {formatMinutes(week.used)} / {formatMinutes(week.total)}
          </span>
        </div>
        <WeekBar percent={week.percent} className="h-2" />
      </div>
      {contract.allow_manual_time === true && <p className="text-small text-success">السماح بإدخال وقت يدوي</p>}
      <button
        type="button"
        onClick={onOpen}
        className="w-full rounded-card bg-primary px-4 py-2 text-sm font-semibold text-white hover:bg-[#4338ca]"
      >
        فتح التتبع
      </button>
    </article>
  );
}

// The user's contracts as cards with their week's hours; each opens the tracker on itself.
export function ContractsScreen() {
  const query = useContracts();
  const contracts = query.data ?? [];
  const navigate = useNavigate();
  const name = useSessionStore((s) => s.session?.user?.name) || "المستخدم";

  return (
    <PageLayout title="العقود">
      <div data-screen="contracts" className="mx-auto flex min-h-[640px] w-full max-w-[540px] flex-col gap-3">
        <div className="flex items-center gap-2 rounded-panel border border-border bg-white p-3 shadow-sm">
          {/* Shown as the screen has them: neither filters nor reloads the list. */}
          <OwnText
            as="input"
            type="search"
            placeholder="بحث عن العقود"
            className="h-9 min-w-0 flex-1 rounded-card border border-border bg-white px-3 text-sm outline-none"
          />
          <button
            type="button"
            aria-label="تحديث"
            className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-border bg-white text-lg text-[#4b5563] hover:bg-[#f3f4f6]"
          >
            ↻
          </button>
        </div>
        <div className="flex justify-between px-1 text-small font-semibold text-text-muted">
          <span>الأحدث</span>
          <span>ساعات هذا الأسبوع</span>
        </div>
        {query.isPending && <p className="text-small text-text-muted">جاري تحميل العقود...</p>}
        {query.isError && (
          <OwnText as="p" role="alert" className="text-small text-danger">
            {errorMessage(query.error, FAILED_TEXT)}
          </OwnText>
        )}
        {query.isSuccess && contracts.length === 0 && (
          <div className="flex flex-col items-center gap-3 rounded-panel border border-border bg-white p-6 text-center shadow-sm">
            <div aria-hidden="true" className="h-28 w-28 rounded-full bg-[#f3f4f6]" />
            <p className="text-sm font-semibold text-text">لا توجد عقود مفتوحة حالياً</p>
            <button
              type="button"
              onClick={() => openServicePage("/projects")}
              className="rounded-card border border-primary px-4 py-2 text-sm font-semibold text-primary hover:bg-primary/5"
            >
              ابحث عن عمل
            </button>
          </div>
        )}
        {contracts.map((contract) => (
          <ContractCard
            key={contract.id}
            contract={contract}
            onOpen={() => navigate(`/tracker?contractId=${contract.id}`)}
          />
        ))}
        <div className="mt-auto flex items-center justify-between rounded-panel border border-border bg-white px-4 py-2.5 shadow-sm">
          <span className="flex items-center gap-2 text-sm font-semibold text-text">
            <span aria-hidden="true" className="h-2 w-2 rounded-full bg-primary" />
            <OwnText>{name}</OwnText>
          </span>
          <button type="button" onClick={() => openServicePage("/help")} className="text-sm font-semibold text-primary hover:text-[#4338ca]">
            دعم
          </button>
        </div>
      </div>
    </PageLayout>
  );
}
