import clsx from "clsx";
import { WeekBar } from "../../../components/WeekBar";
import { OwnText } from "../../../components/OwnText";
import type { Contract } from "../../../lib/api/records";
import { weekFigures } from "../../../lib/contract-week";
import { formatMinutes } from "../../../lib/format-minutes";
import { blockText, isBlocked, weekText } from "../lib/tracker-view";

interface Props {
  contracts: Contract[];
  locked: boolean;
  onSelect: (contractId: number) => void;
}

// One row per contract of the filtered list; blocked rows are dimmed but selectable. While a
// work session runs the rows look inert (the selection cannot change then).
export function ContractList({ contracts, locked, onSelect }: Props) {
  return (
    <ul aria-label="العقود" className="divide-y divide-[#eef0f5] overflow-hidden rounded-panel border border-[#e5e7eb] bg-white shadow-sm">
      {contracts.map((contract) => {
        const blocked = isBlocked(contract);
        const week = weekFigures(contract);
        return (
          <li key={contract.id}>
            <button
              type="button"
              onClick={() => onSelect(contract.id)}
              aria-disabled={locked || undefined}
              className={clsx(
                "flex w-full items-center gap-3 px-3 py-3 text-right transition",
                blocked && "opacity-60",
                locked ? "cursor-default" : "hover:bg-[#f9fafb]",
              )}
            >
              <span
                aria-hidden="true"
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-primary/10 text-sm text-primary"
              >
                ▶
              </span>
              <span className="min-w-0 flex-1">
                <span className="flex items-center gap-2">
                  <OwnText className="truncate text-sm font-semibold text-[#111827]">{contract.project_title}</OwnText>
                  <span
                    className={clsx(
                      "shrink-0 rounded-full px-2 text-[11px] font-semibold leading-5",
                      blocked ? "bg-[#fef2f2] text-[#b91c1c]" : "bg-primary/10 text-primary",
                    )}
                  >
                    {blocked ? "رصيد غير كافٍ" : "عقد"}
                  </span>
                </span>
                <OwnText className="block truncate text-small text-[#6b7280]">{contract.client_name}</OwnText>
                {blocked && <OwnText className="block text-small text-danger">{blockText(contract)}</OwnText>}
              </span>
              <span className="flex w-24 shrink-0 flex-col items-end gap-1">
                <span dir="rtl" className="whitespace-nowrap text-small font-semibold text-[#4b5563]">
                  {weekText(week.used, week.total, formatMinutes)}
                </span>
                <WeekBar percent={week.percent} className="h-1.5 w-full" />
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}
