import { describe, expect, it } from "vitest";
import type { Contract, DiaryDay } from "../../../lib/api/records";
import type { ActivitySnapshot } from "../../../lib/bridge/tracking";
import { weekFigures } from "../../../lib/contract-week";
import { formatMinutes } from "../../../lib/format-minutes";
import {
  activityTileText,
  blockText,
  captureBadgeText,
  filterContracts,
  isBlocked,
  lastDiaryScreenshot,
  permissionLine,
  sessionClockText,
  tileMinutes,
  todayMinutes,
  weekText,
} from "./tracker-view";

const contract = (patch: Partial<Contract>): Contract => ({
  id: 1,
  project_title: "Store App",
  client_name: "Horizon",
  status: "active",
  hourly_rate: 20,
  weekly_limit: 10,
  allow_manual_time: true,
  ...patch,
});

describe("tracker screen figures", () => {
  it.each([
    { summary: { used_minutes: 90, remaining_minutes: 30 }, used: 90, total: 120, percent: 75 },
    { summary: { used_minutes: 150, remaining_minutes: 0 }, used: 150, total: 150, percent: 100 },
    { summary: { used_minutes: 1, remaining_minutes: 199 }, used: 1, total: 200, percent: 1 }, // 0.5 rounds up
    { summary: { used_minutes: 30 }, used: 30, total: 30, percent: 100 },
    { summary: undefined, used: 0, total: 0, percent: 0 },
  ])("week of $summary", ({ summary, used, total, percent }) => {
    expect(weekFigures(contract({ week_summary: summary }))).toEqual({ used, total, percent });
  });

  it.each([
    { used: 0, total: 0, text: "0د / -" },
    { used: 45, total: 0, text: "45د / -" },
    { used: 90, total: 120, text: "1س 30د / 2س" },
  ])("list week text $used / $total", ({ used, total, text }) => {
    expect(weekText(used, total, formatMinutes)).toBe(text);
  });

  it.each([
    { minutes: 200, text: "3س · 20د" },
    { minutes: 60, text: "1س" },
    { minutes: 0, text: "0د" },
    { minutes: 4.1 * 60, text: "4س · 6د" },
  ])("tile minutes $minutes", ({ minutes, text }) => {
    expect(tileMinutes(minutes)).toBe(text);
  });

  it.each([
    { start: null, now: 5_000, text: "00 س · 00 د · 00 ث" },
    { start: 1_000, now: 500, text: "00 س · 00 د · 00 ث" },
    { start: 0, now: 59_999, text: "00 س · 00 د · 59 ث" },
    { start: 0, now: 3_723_400, text: "01 س · 02 د · 03 ث" },
    { start: 0, now: 360_000_000, text: "100 س · 00 د · 00 ث" },
  ])("session clock from $start at $now", ({ start, now, text }) => {
    expect(sessionClockText(start, now)).toBe(text);
  });

  it("blocks only on an explicit false, with the service's reason or the fixed text", () => {
    expect([isBlocked(contract({})), isBlocked(contract({ funds_ok: true })), isBlocked(contract({ funds_ok: false }))]).toEqual([
      false,
      false,
      true,
    ]);
    expect(blockText(contract({ funds_ok: false }))).toBe("رصيد المحفظة غير كافٍ لتشغيل التتبع.");
    expect(blockText(contract({ funds_ok: false, block_reason: "أوقف العميل العقد" }))).toBe("أوقف العميل العقد");
  });

  it("filters by title or client, case and surrounding blanks ignored", () => {
    const list = [contract({ id: 1 }), contract({ id: 2, project_title: "Logo", client_name: "Nour Studio" })];
    expect(filterContracts(list, "").map((c) => c.id)).toEqual([1, 2]);
    expect(filterContracts(list, "  STORE ").map((c) => c.id)).toEqual([1]);
    expect(filterContracts(list, "nour").map((c) => c.id)).toEqual([2]);
    expect(filterContracts(list, "zzz")).toEqual([]);
  });

  it("reads today's minutes and the week's last screenshot from the placed days", () => {
    const days: (DiaryDay | undefined)[] = [
      { date: "2025-01-04", locked: false, segments: [{ id: 1, is_manual: false, is_low_activity: false, duration_minutes: 10, screenshots: [{ id: 7 }] }] },
      {
        date: "2025-01-05",
        locked: false,
        segments: [
          { id: 2, is_manual: false, is_low_activity: false, duration_minutes: 20, screenshots: [{ id: 8 }, { id: 9 }] },
          { id: 3, is_manual: true, is_low_activity: false },
          { id: 4, is_manual: false, is_low_activity: false, duration_minutes: 5 },
        ],
      },
      undefined,
      { date: "2025-01-07", locked: false },
    ];
    expect(todayMinutes(days, "2025-01-05")).toBe(25);
    expect(todayMinutes(days, "2025-01-07")).toBe(0);
    expect(todayMinutes(days, "2025-01-06")).toBe(0);
    expect(todayMinutes([], "2025-01-05")).toBe(0);
    expect(lastDiaryScreenshot(days)?.id).toBe(9);
    expect(lastDiaryScreenshot([{ date: "2025-01-04", locked: false }, undefined])).toBeNull();
  });

  it("badges the diary's capture time first, then the local capture's, else not yet", () => {
    const local = (iso: string) => {
      const d = new Date(iso);
      return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    };
    expect(captureBadgeText({ id: 1, captured_at: "2025-01-05T08:04:00.000Z" }, "2025-01-05T09:30:00.000Z")).toBe(
      local("2025-01-05T08:04:00.000Z"),
    );
    expect(captureBadgeText({ id: 1 }, "2025-01-05T09:30:00.000Z")).toBe(local("2025-01-05T09:30:00.000Z"));
    expect(captureBadgeText(null, null)).toBe("لم يتم بعد");
  });

  it("shows activity only from a supported snapshot that needs no permission", () => {
    const snapshot = (patch: Partial<ActivitySnapshot>): ActivitySnapshot => ({
      supported: true,
      permission_required: false,
      keyboard_count: 3,
      mouse_count: 4,
      idle_seconds: 0,
      active_percent: 64,
      duration_ms: 1000,
      last_error: null,
      ...patch,
    });
    expect(activityTileText(snapshot({}))).toBe("64%");
    expect(activityTileText(snapshot({ supported: false }))).toBe("بانتظار أول لقطة");
    expect(activityTileText(snapshot({ permission_required: true }))).toBe("بانتظار أول لقطة");
    expect(activityTileText(null)).toBe("بانتظار أول لقطة");
  });

  it("asks for the screen-recording permission only when it is known to be refused", () => {
    expect(permissionLine(null)).toBeNull();
    expect(permissionLine({ granted: true, platform: "linux" })).toBeNull();
    expect(permissionLine({ granted: false, platform: "linux" })).toBe(
      'يلزم منح صلاحية "تسجيل الشاشة" من إعدادات النظام (linux) قبل التقاط اللقطات.',
    );
  });
});
