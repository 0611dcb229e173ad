import { createWebviewWindow, focusWindow, listWindowLabels, showWindow } from "./bridge/window-ops";

export type AppWindowLabel = "tracker" | "diary" | "settings" | "about";

export interface WindowSpec {
  label: AppWindowLabel;
  title: string;
  url: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

// The same rows as the native window table.
export const APP_WINDOWS: Record<AppWindowLabel, WindowSpec> = {
  tracker: { label: "tracker", title: "Velmor Tracker", url: "#/tracker", width: 400, height: 720, minWidth: 380, minHeight: 680 },
  diary: { label: "diary", title: "سجل الساعات", url: "#/diary", width: 1120, height: 720, minWidth: 980, minHeight: 680 },
  settings: { label: "settings", title: "الإعدادات", url: "#/settings", width: 980, height: 720, minWidth: 880, minHeight: 640 },
  about: { label: "about", title: "حول التتبع", url: "#/about", width: 640, height: 520, minWidth: 560, minHeight: 480 },
};

export interface AppWindowHandle {
  label: AppWindowLabel;
}

// Brings an open window forward, or asks the shell for a new one. Never fails: when the open
// windows cannot be listed the failure is logged and nothing opens (callers ignore it).
export async function openAppWindow(label: AppWindowLabel): Promise<AppWindowHandle | null> {
  const spec = APP_WINDOWS[label];
  let open: string[];
  try {
    open = await listWindowLabels();
  } catch (error) {
    console.error("window list failed", error);
    return null;
  }
  if (open.some((existing) => existing === spec.label)) {
    try {
      await showWindow(spec.label);
      await focusWindow(spec.label);
    } catch (error) {
      console.error("فشل إظهار النافذة:", error);
    }
    return { label: spec.label };
  }
  // The creation is not awaited and its outcome not watched: a refused creation leaves
  // nothing open and reports nothing.
  createWebviewWindow(spec.label, {
    title: spec.title,
    url: spec.url,
    width: spec.width,
    height: spec.height,
    minWidth: spec.minWidth,
    minHeight: spec.minHeight,
    resizable: true,
    decorations: true,
    focus: true,
    center: true,
  }).catch(() => undefined);
  return { label: spec.label };
}

export const openDiaryWindow = () => openAppWindow("diary");
export const openSettingsWindow = () => openAppWindow("settings");
export const openAboutWindow = () => openAppWindow("about");
