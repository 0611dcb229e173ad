// The shell's desktop notifications.
import { invoke } from "./invoke";

export function isNotificationPermissionGranted(): Promise<boolean | null> {
  return invoke<boolean | null>("plugin:notification|is_permission_granted");
}

export function requestNotificationPermission(): Promise<"granted" | "denied" | "default"> {
  return invoke<"granted" | "denied" | "default">("plugin:notification|request_permission");
}

export interface NotificationOptions {
  title: string;
  body: string;
  icon?: string;
}

export async function sendNotification(options: NotificationOptions): Promise<void> {
  await invoke("plugin:notification|notify", { options });
}
