// The shell's own window operations.
import { invoke } from "./invoke";

export interface WebviewWindowOptions {
  title: string;
  url: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable: boolean;
  decorations: boolean;
  focus: boolean;
  center: boolean;
}

export function listWindowLabels(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

export async function showWindow(label: string): Promise<void> {
  await invoke("plugin:window|show", { label });
}

export async function focusWindow(label: string): Promise<void> {
  await invoke("plugin:window|set_focus", { label });
}

export async function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  await invoke("plugin:webview|create_webview_window", { label, options });
}
