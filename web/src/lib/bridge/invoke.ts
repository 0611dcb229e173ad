// The one place that talks to the shell's script interface; the wrappers beside this file are
// split by concern and all call `invoke`. Every failure arrives as the shell gives it: a native
// refusal is a plain string, not an Error. No wrapper catches.

type CommandArgs = Record<string, unknown>;

// answer "bytes": a command with a byte form resolves with a Uint8Array of its bytes.
// ahead: the page's next call will be the byte call that the answer names; the program may
// read it ahead, and that call is then answered in the page's own process, with no trip.
export interface InvokeOptions {
  answer?: "bytes";
  ahead?: boolean;
}

interface ShellBridge {
  invoke(name: string, args?: CommandArgs, options?: InvokeOptions): Promise<unknown>;
  windowLabel: string;
}

declare global {
  interface Window {
    __VELMOR__?: ShellBridge;
  }
}

export const BRIDGE_MISSING = "native bridge unavailable";

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMOR__;
}

export function invoke<T>(name: string, args?: CommandArgs, options?: InvokeOptions): Promise<T> {
  const bridge = shell();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  // A command without arguments is called without an arguments object.
  const answer =
    args === undefined ? bridge.invoke(name) : options === undefined ? bridge.invoke(name, args) : bridge.invoke(name, args, options);
  return answer as Promise<T>;
}

// The command's answer as bytes, carried as they are (no JSON text of numbers on the way).
export function invokeBytes(name: string, args: CommandArgs): Promise<Uint8Array<ArrayBuffer>> {
  const bridge = shell();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  return bridge.invoke(name, args, { answer: "bytes" }) as Promise<Uint8Array<ArrayBuffer>>;
}

export function currentWindowLabel(): string | null {
  return shell()?.windowLabel ?? null;
}
