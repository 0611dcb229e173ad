import type { ReactNode } from "react";

interface SettingRowProps {
  title: string;
  description?: string;
  control?: ReactNode;
}

// One row of a settings card; the card's list draws the lines between rows.
export function SettingRow({ title, description, control }: SettingRowProps) {
  return (
    <div className="flex items-center justify-between gap-4 py-3">
      <div className="min-w-0 text-right">
        <p className="text-sm font-semibold text-text">{title}</p>
        {description !== undefined && <p className="break-words text-small text-[#6b7280]">{description}</p>}
      </div>
      {control !== undefined && <div className="shrink-0">{control}</div>}
    </div>
  );
}

export function SettingRows({ children }: { children: ReactNode }) {
  return <div className="divide-y divide-[#eef0f5]">{children}</div>;
}
