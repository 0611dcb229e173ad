import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge-stub";
import { openAppWindow, openSettingsWindow } from "./windows";

const calls = (invoke: ReturnType<typeof installBridge>) => invoke.mock.calls.map(([name]) => name);

describe("openAppWindow", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("shows and focuses a window that is already open, creating none", async () => {
    const invoke = installBridge({
      "plugin:window|get_all_windows": () => ["tracker", "settings"],
      "plugin:window|show": () => null,
      "plugin:window|set_focus": () => null,
    });
    await expect(openSettingsWindow()).resolves.toEqual({ label: "settings" });
    expect(invoke.mock.calls).toEqual([
      ["plugin:window|get_all_windows"],
      ["plugin:window|show", { label: "settings" }],
      ["plugin:window|set_focus", { label: "settings" }],
    ]);
  });

  it("logs a failed show, skips focusing and still answers the window", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const invoke = installBridge({
      "plugin:window|get_all_windows": () => ["about"],
      "plugin:window|show": () => {
        throw "Command plugin:window|show not allowed by ACL";
      },
    });
    await expect(openAppWindow("about")).resolves.toEqual({ label: "about" });
    expect(calls(invoke)).toEqual(["plugin:window|get_all_windows", "plugin:window|show"]);
    expect(error).toHaveBeenCalledWith("فشل إظهار النافذة:", "Command plugin:window|show not allowed by ACL");
  });

  it("creates a missing window from its row without waiting for the creation", async () => {
    let finishCreation: (value: unknown) => void = () => undefined;
    const invoke = installBridge({
      "plugin:window|get_all_windows": () => ["tracker"],
      "plugin:webview|create_webview_window": () => new Promise((resolve) => (finishCreation = resolve)),
    });
    await expect(openAppWindow("diary")).resolves.toEqual({ label: "diary" });
    expect(invoke).toHaveBeenLastCalledWith("plugin:webview|create_webview_window", {
      label: "diary",
      options: {
        title: "سجل الساعات",
        url: "#/diary",
        width: 1120,
        height: 720,
        minWidth: 980,
        minHeight: 680,
        resizable: true,
        decorations: true,
        focus: true,
        center: true,
      },
    });
    finishCreation(null);
  });

  it("reports nothing when the creation is refused", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    installBridge({ "plugin:window|get_all_windows": () => [] });
    await expect(openAppWindow("settings")).resolves.toEqual({ label: "settings" });
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it("logs and swallows a failed window listing, so no caller sees a rejection", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    installBridge({});
    await expect(openAppWindow("about")).resolves.toBeNull();
    expect(error).toHaveBeenCalledWith("window list failed", "Command plugin:window|get_all_windows not found");
  });
});
