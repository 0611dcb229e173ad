import type { ReactNode } from "react";

// A dialog over the whole window: a 50 % black veil and a centred panel at most 360 px wide.
export function Dialog({ labelledBy, children }: { labelledBy: string; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-30 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className="w-full max-w-[360px] rounded-panel border border-[#e5e7eb] bg-white p-5 text-[#111827] shadow"
      >
        {children}
      </div>
    </div>
  );
}
