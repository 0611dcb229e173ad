import clsx from "clsx";

interface Props {
  active: boolean;
  disabled: boolean;
  onToggle: () => void;
}

// A 48 x 28 toggle with a knob of 20; "نشط" beside it while a session is active.
export function SessionSwitch({ active, disabled, onToggle }: Props) {
  const tooltip = active ? "إيقاف التتبع" : "بدء التتبع";
  return (
    <div className="flex items-center gap-2">
      {active && <span className="text-small font-semibold text-success">نشط</span>}
      <button
        type="button"
        role="switch"
        aria-checked={active}
        aria-label={tooltip}
        title={tooltip}
        disabled={disabled}
        onClick={onToggle}
        className={clsx(
          "relative h-7 w-12 shrink-0 rounded-full transition disabled:cursor-not-allowed disabled:opacity-50",
          active ? "bg-[#22c55e]" : "bg-[#d1d5db]",
        )}
      >
        <span
          aria-hidden="true"
          className={clsx(
            "absolute right-1 top-1 h-5 w-5 rounded-full bg-[#ffffff] shadow-[0_1px_2px_rgba(0,0,0,0.25)] transition",
            // Right to left: off rests at the right end, on slides to the left.
            active && "-translate-x-5",
          )}
        />
      </button>
    </div>
  );
}
