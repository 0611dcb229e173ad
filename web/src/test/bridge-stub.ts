import { vi } from "vitest";

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

// Installs a shell bridge whose commands answer from `handlers`; a command without a
// handler is refused the way the shell refuses unknown commands.
export function installBridge(handlers: Record<string, CommandHandler>) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    const handler = handlers[name];
    if (!handler) throw `Command ${name} not found`;
    return handler(args);
  });
  const bridge = { invoke, windowLabel: "tracker" };
  if (typeof window === "undefined") vi.stubGlobal("window", { __VELMOR__: bridge });
  else window.__VELMOR__ = bridge;
  return invoke;
}
