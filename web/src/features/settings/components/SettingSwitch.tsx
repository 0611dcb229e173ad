import clsx from "clsx";

interface SettingSwitchProps {
  checked: boolean;
  onToggle: () => void;
  // The accessible name: the title of the row it sits in.
  label: string;
  onLabel?: string;
  offLabel?: string;
}

// Shows what `checked` says; pressing only calls `onToggle`.
export function SettingSwitch({ checked, onToggle, label, onLabel, offLabel }: SettingSwitchProps) {
  const text = checked ? onLabel : offLabel;
  return (
    <span className="flex items-center gap-2">
      {text !== undefined && <span className="text-small font-semibold text-[#4b5563]">{text}</span>}
      <button
        type="button"
        aria-pressed={checked}
        aria-label={label}
        onClick={onToggle}
        className={clsx(
          "flex h-7 w-12 shrink-0 items-center rounded-full p-1 transition-colors duration-150 ease-[cubic-bezier(.4,0,.2,1)] focus:outline-none focus:ring-2 focus:ring-primary/30",
          checked ? "justify-end bg-primary" : "justify-start bg-[#d1d5db]",
        )}
      >
        <span className="block h-5 w-5 rounded-full bg-white" />
      </button>
    </span>
  );
}
