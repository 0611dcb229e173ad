import clsx from "clsx";
import type { ReactNode } from "react";

// The small rounded labels of the hours log (toolbar sums, day state, segment kinds).
export function Chip({ children, tone = "neutral" }: { children: ReactNode; tone?: "neutral" | "primary" | "warning" }) {
  return (
    <span
      className={clsx(
        "inline-flex shrink-0 items-center whitespace-nowrap rounded-full border px-1.5 py-0.5 text-small",
        tone === "neutral" && "border-border bg-white text-[#4b5563]",
        tone === "primary" && "border-primary/30 bg-primary/5 text-primary",
        tone === "warning" && "border-warning/30 bg-warning/10 font-semibold text-warning",
      )}
    >
      {children}
    </span>
  );
}
