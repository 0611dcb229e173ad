import { OwnText } from "../../../components/OwnText";
import type { Contract, DiaryScreenshot } from "../../../lib/api/records";
import { weekFigures } from "../../../lib/contract-week";
import { openDiaryWindow } from "../../../lib/windows";
import {
  activityTileText,
  blockText,
  isBlocked,
  permissionLine,
  stopPendingText,
  tileMinutes,
} from "../lib/tracker-view";
import type { WorkSession } from "../hooks/useWorkSession";
import { useTrackerStore } from "../state/tracker-store";
import { LastScreenshotPanel } from "./LastScreenshotPanel";
import { SessionClock } from "./SessionClock";
import { SessionSwitch } from "./SessionSwitch";

interface Props {
  contract: Contract;
  todayMinutes: number;
  lastDiaryShot: DiaryScreenshot | null;
  session: WorkSession;
  // The selection is held by a session: the back button does nothing.
  locked: boolean;
  onBack: () => void;
  onDiscard: () => void;
  onManualTime: () => void;
}

const tile = "rounded-card border border-[#e5e7eb] bg-white px-3 py-2.5 shadow-sm";

export function ContractPanel({ contract, todayMinutes, lastDiaryShot, session, locked, onBack, onDiscard, onManualTime }: Props) {
  const memoText = useTrackerStore((s) => s.memoText);
  const errorText = useTrackerStore((s) => s.errorText);
  const screenPermission = useTrackerStore((s) => s.screenPermission);
  const lastActivity = useTrackerStore((s) => s.lastActivity);
  const previewUrl = useTrackerStore((s) => s.previewUrl);
  const lastCapture = useTrackerStore((s) => s.lastCapture);
  const lastCaptureAt = useTrackerStore((s) => s.lastCaptureAt);
  const pending = useTrackerStore((s) => s.queueSnapshot.segments.length + s.queueSnapshot.screenshots.length);

  const blocked = isBlocked(contract);
  const week = weekFigures(contract);
  const permission = permissionLine(screenPermission);
  const manualDisabled = blocked || contract.allow_manual_time === false;
  const openDiary = () => void openDiaryWindow();

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <button
          type="button"
          onClick={onBack}
          aria-label="عودة إلى قائمة العقود"
          title="عودة إلى قائمة العقود"
          aria-disabled={locked || undefined}
          className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full border border-[#e5e7eb] bg-white text-lg text-[#4b5563] hover:bg-[#f3f4f6] aria-disabled:cursor-default aria-disabled:opacity-50"
        >
          →
        </button>
        <div className="min-w-0">
          <OwnText as="h1" className="truncate text-base font-bold text-[#111827]">
            {contract.project_title}
          </OwnText>
          <OwnText as="p" className="truncate text-small text-[#6b7280]">
            {contract.client_name}
          </OwnText>
        </div>
      </div>

      {blocked && (
        <OwnText as="p" className="rounded-card border border-[#fecaca] bg-[#fef2f2] px-3 py-2 text-sm text-[#b91c1c]">
          {blockText(contract)}
        </OwnText>
      )}

      <div className={`${tile} flex items-center justify-between gap-3`}>
        <div>
          <p className="text-small text-[#6b7280]">الجلسة الحالية</p>
          <SessionClock />
        </div>
        <SessionSwitch active={session.active} disabled={session.switchDisabled} onToggle={session.toggle} />
      </div>
      {session.stoppedAt !== null && (
        <p role="status" data-testid="stop-pending" className="text-small text-[#6b7280]">
          {stopPendingText(session.stoppedAt, session.online)}
        </p>
      )}

      <div className="grid grid-cols-2 gap-3">
        <div className={tile}>
          <p className="text-small text-[#6b7280]">اليوم</p>
          <p data-testid="today-minutes" className="text-base font-bold text-[#111827]">
            {tileMinutes(todayMinutes)}
          </p>
        </div>
        <div className={tile}>
          <button type="button" onClick={openDiary} className="text-small text-primary hover:text-[#4338ca]">
            هذا الأسبوع
          </button>
          <p data-testid="week-minutes" className="text-base font-bold text-[#111827]">
            {tileMinutes(week.used)} / {tileMinutes(week.total)}
          </p>
        </div>
      </div>

      <label className="block">
        <span className="mb-1 block text-small font-semibold text-[#6b7280]">نبذة</span>
        <OwnText
          as="input"
          type="text"
          value={memoText}
          onChange={(event) => useTrackerStore.getState().set({ memoText: event.target.value })}
          placeholder="بماذا تعمل الآن؟"
          className="h-9 w-full rounded-card border border-[#e5e7eb] bg-white px-3 text-sm outline-none focus:border-primary/60 focus:ring-4 focus:ring-primary/15"
        />
      </label>

      <LastScreenshotPanel previewUrl={previewUrl} lastDiaryShot={lastDiaryShot} lastCaptureAt={lastCaptureAt} />

      {errorText !== null && (
        <OwnText as="p" role="alert" className="text-sm text-[#dc2626]">
          {errorText}
        </OwnText>
      )}
      {permission !== null && <p className="text-sm text-[#dc2626]">{permission}</p>}

      {lastCapture !== null && (
        <button
          type="button"
          onClick={onDiscard}
          className="self-start rounded-card border border-[#e5e7eb] bg-white px-3 py-1.5 text-sm font-semibold text-[#374151] hover:bg-[#f9fafb]"
        >
          تجاهل آخر لقطة
        </button>
      )}

      <div className="flex items-center justify-between gap-3 text-sm font-semibold">
        <button type="button" onClick={openDiary} className="text-primary hover:text-[#4338ca]">
          عرض سجل الساعات
        </button>
        <button
          type="button"
          onClick={onManualTime}
          disabled={manualDisabled}
          className="text-primary hover:text-[#4338ca] disabled:cursor-not-allowed disabled:text-[#9ca3af]"
        >
          إضافة وقت يدوي
        </button>
      </div>

      <div className="grid grid-cols-2 gap-3">
        <div className={tile}>
          <p className="text-small text-[#6b7280]">نشاط الالتقاط</p>
          <p data-testid="activity-tile" className="text-sm font-bold text-[#111827]">
            {activityTileText(lastActivity)}
          </p>
        </div>
        <div className={tile}>
          <p className="text-small text-[#6b7280]">المزامنة المؤجلة</p>
          <p data-testid="pending-tile" className="text-sm font-bold text-[#111827]">
            {pending}
          </p>
        </div>
      </div>
    </div>
  );
}
