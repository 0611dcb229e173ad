import clsx from "clsx";
import type { ReactNode } from "react";
import { useOnline } from "../lib/use-online";

export interface PageLayoutProps {
  title: string;
  subtitle?: string;
  children: ReactNode;
  // The content's largest width in CSS pixels.
  maxWidth?: number;
}

// The frame of the contracts and hours-log screens: a header with the title and the
// connection chip, and a main area that scrolls on its own.
export function PageLayout({ title, subtitle = "", children, maxWidth = 1180 }: PageLayoutProps) {
  const online = useOnline();
  return (
    // The muted surface by its value: that spelling is the one the dark theme turns dark, so
    // the page behind the cards follows the theme with them.
    <div className="flex h-screen flex-col bg-[#f7f8fb]">
      <header className="flex h-14 shrink-0 items-center gap-3 border-b border-border bg-white px-4">
        <span
          className={clsx(
            "flex shrink-0 items-center gap-1.5 rounded-full px-2.5 py-1 text-small font-semibold",
            online ? "bg-success/10 text-success" : "bg-warning/10 text-warning",
          )}
        >
          <span className={clsx("h-2 w-2 rounded-full", online ? "bg-success" : "bg-warning")} aria-hidden="true" />
          {online ? "متصل" : "غير متصل"}
        </span>
        <div className="min-w-0 flex-1 text-right">
          <h1 className="truncate text-[17px] font-bold leading-6 text-text">{title}</h1>
          {subtitle !== "" && <p className="truncate text-small text-text-muted">{subtitle}</p>}
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto p-4">
        <div className="mx-auto w-full" style={{ maxWidth }}>
          {children}
        </div>
      </main>
    </div>
  );
}
