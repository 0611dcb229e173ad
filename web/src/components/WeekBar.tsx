import clsx from "clsx";

// A contract's week as a bar filled to `percent`; the track's height and width come from
// the caller.
export function WeekBar({ percent, className }: { percent: number; className: string }) {
  return (
    <span className={clsx("block overflow-hidden rounded-full bg-primary/10", className)}>
      <span
        role="progressbar"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
        className="block h-full rounded-full bg-primary"
        style={{ width: `${percent}%` }}
      />
    </span>
  );
}
