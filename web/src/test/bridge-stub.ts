import { vi } from "vitest";

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

// Installs a shell bridge whose commands answer from `handlers`; a command without a
// handler is refused the way the shell refuses unknown commands. A call that asks for bytes
// gets a handler's array of byte values as a Uint8Array, as the shell gives them.
export function installBridge(handlers: Record<string, CommandHandler>) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>, options?: { answer?: "bytes" }) => {
    const handler = handlers[name];
    if (!handler) throw `Command ${name} not found`;
    const value = handler(args);
    return options?.answer === "bytes" && Array.isArray(value) ? Uint8Array.from(value as number[]) : value;
  });
  const bridge = { invoke, windowLabel: "tracker" };
  if (typeof window === "undefined") vi.stubGlobal("window", { __VELMOR__: bridge });
  else window.__VELMOR__ = bridge;
  return invoke;
}
