// What the tracker screen derives from the contracts, the work diary and the capture state.
import type { Contract, DiaryDay, DiaryScreenshot } from "../../../lib/api/records";
import type { ActivitySnapshot, ScreenPermission } from "../../../lib/bridge/tracking";
import { formatMinutes } from "../../../lib/format-minutes";
import { localClockText } from "./notify";

export const DEFAULT_BLOCK_TEXT = "رصيد المحفظة غير كافٍ لتشغيل التتبع.";

// Only an explicit false blocks tracking.
export function isBlocked(contract: Contract | null | undefined): boolean {
  return contract?.funds_ok === false;
}

export function blockText(contract: Contract): string {
  return contract.block_reason ?? DEFAULT_BLOCK_TEXT;
}

export function filterContracts(contracts: Contract[], searchText: string): Contract[] {
  const needle = searchText.trim().toLowerCase();
  if (needle === "") return contracts;
  return contracts.filter(
    (c) => (c.project_title ?? "").toLowerCase().includes(needle) || (c.client_name ?? "").toLowerCase().includes(needle),
  );
}

// Minutes in the panel's tiles: 200 reads "3س · 20د".
export function tileMinutes(minutes: number): string {
  return formatMinutes(minutes).replace(" ", " · ");
}

// Week figures of a list row or a tile: used and total, or used and "-" without a total.
export function weekText(used: number, total: number, format: (m: number) => string): string {
  return total === 0 ? `${format(used)} / -` : `${format(used)} / ${format(total)}`;
}

// Today's minutes and the last screenshot come from the days of the page's week holding
// today, as placed from every answer that can hold them (see useDiaryWeek).
export function todayMinutes(days: readonly (DiaryDay | undefined)[], today: string): number {
  const day = days.find((d) => d?.date === today);
  return (day?.segments ?? []).reduce((sum, s) => sum + (s.duration_minutes ?? 0), 0);
}

// The last screenshot of the week: the days in calendar order, each in the service's order.
export function lastDiaryScreenshot(days: readonly (DiaryDay | undefined)[]): DiaryScreenshot | null {
  const all = days.flatMap((d) => (d?.segments ?? []).flatMap((s) => s.screenshots ?? []));
  return all.length === 0 ? null : all[all.length - 1];
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// "HH س · MM د · SS ث" of the time since the session's start on the monotonic clock.
export function sessionClockText(start: number | null, now: number): string {
  if (start === null) return "00 س · 00 د · 00 ث";
  const s = Math.max(0, Math.floor((now - start) / 1000));
  return `${pad2(Math.floor(s / 3600))} س · ${pad2(Math.floor((s % 3600) / 60))} د · ${pad2(s % 60)} ث`;
}

// A stop the service has not confirmed yet: tracking ended at the press, and the line says
// when, and what still waits: the connection, or with the network there the service itself.
export function stopPendingText(stoppedAt: string, online: boolean): string {
  const waiting = online ? "لم يؤكد الخادم الإيقاف بعد" : "بانتظار الاتصال لإبلاغ الخادم";
  return `توقف التتبع عند ${localClockText(stoppedAt)} · ${waiting}`;
}

// The last-screenshot panel's time badge.
export function captureBadgeText(last: DiaryScreenshot | null, lastCaptureAt: string | null): string {
  if (last?.captured_at) return localClockText(last.captured_at);
  if (lastCaptureAt) return localClockText(lastCaptureAt);
  return "لم يتم بعد";
}

export function activityTileText(snapshot: ActivitySnapshot | null): string {
  if (snapshot && snapshot.supported && !snapshot.permission_required) return `${snapshot.active_percent}%`;
  return "بانتظار أول لقطة";
}

export function permissionLine(permission: ScreenPermission | null): string | null {
  if (!permission || permission.granted) return null;
  return `يلزم منح صلاحية "تسجيل الشاشة" من إعدادات النظام (${permission.platform}) قبل التقاط اللقطات.`;
}
