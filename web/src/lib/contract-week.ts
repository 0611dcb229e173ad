import type { Contract } from "./api/records";

// A contract's week as the contracts and tracker screens show it: minutes used, the week's
// total (used + remaining; a missing figure counts as 0) and the bar's filled percent.
export interface WeekFigures {
  used: number;
  total: number;
  percent: number;
}

export function weekFigures(contract: Contract): WeekFigures {
  const used = contract.week_summary?.used_minutes ?? 0;
  const total = used + (contract.week_summary?.remaining_minutes ?? 0);
  // Math.round takes halves upwards.
  const percent = total === 0 ? 0 : Math.min(100, Math.round((used / total) * 100));
  return { used, total, percent };
}
