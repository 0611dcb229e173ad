import type { KeyboardEvent } from "react";
import { OwnText } from "../../../components/OwnText";

interface Props {
  searchText: string;
  onSearchText: (text: string) => void;
  onEnter: () => void;
}

// The search field (Enter selects the first contract of the filtered list) and the button
// that reloads the whole page.
export function SearchHeader({ searchText, onSearchText, onEnter }: Props) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") onEnter();
  };
  return (
    <header className="flex shrink-0 items-center gap-2 px-4 pb-2 pt-4">
      <OwnText
        as="input"
        type="search"
        value={searchText}
        onChange={(event) => onSearchText(event.target.value)}
        onKeyDown={onKeyDown}
        placeholder="ابحث عن العقود"
        aria-label="ابحث عن العقود"
        className="h-9 min-w-0 flex-1 rounded-full border border-[#e5e7eb] bg-white px-4 text-sm outline-none focus:border-primary/60 focus:ring-4 focus:ring-primary/15"
      />
      <button
        type="button"
        onClick={() => window.location.reload()}
        aria-label="تحديث العقود"
        title="تحديث العقود"
        className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-[#e5e7eb] bg-white text-lg leading-none text-[#4b5563] hover:bg-[#f3f4f6]"
      >
        ⟳
      </button>
    </header>
  );
}
