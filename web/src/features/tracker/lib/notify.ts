// The tracker window's desktop notifications. None of these fails to its caller.
import {
  isNotificationPermissionGranted,
  requestNotificationPermission,
  sendNotification,
} from "../../../lib/bridge/notifications";

const TITLE = "Velmor Tracker";
// The program's icon as its own scheme serves it.
const ICON = "icons/128x128.png";

function pagePermission(): string {
  return typeof Notification === "undefined" ? "default" : Notification.permission;
}

export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    const decided = pagePermission();
    if (decided === "granted" || decided === "denied") return decided === "granted";
    if (await isNotificationPermissionGranted()) return true;
    return (await requestNotificationPermission()) === "granted";
  } catch (error) {
    console.error("notification permission failed", error);
    return false;
  }
}

// Local time as "HH:mm", 24-hour.
export function localClockText(iso: string): string {
  const at = new Date(iso);
  return `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}

async function notify(body: string, failure: string): Promise<void> {
  try {
    if (!(await ensureNotificationPermission())) return;
    await sendNotification({ title: TITLE, body, icon: ICON });
  } catch (error) {
    console.error(failure, error);
  }
}

// Without the contract at hand the notification names "عقد" alone.
export function notifySessionStarted(contractTitle: string | null | undefined): Promise<void> {
  return notify(`بدأت تتبع عقد: ${contractTitle ?? "عقد"}`, "notification failed");
}

export function notifyCaptureReady(contractTitle: string, endedAt: string): Promise<void> {
  return notify(`عقد: ${contractTitle} • ${localClockText(endedAt)} • جاهزة للمراجعة`, "capture notification failed");
}
