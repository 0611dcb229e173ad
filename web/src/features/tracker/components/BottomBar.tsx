import { OwnText } from "../../../components/OwnText";
import { openExternal } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";
import { useSessionStore } from "../../../lib/session-store";
import { openSettingsWindow } from "../../../lib/windows";

const roundButton =
  "flex h-10 w-10 shrink-0 items-center justify-center rounded-full border border-[#e5e7eb] bg-white text-base text-[#4b5563] hover:bg-[#f3f4f6]";

// Fixed at the window's foot, over the content.
export function BottomBar() {
  const name = useSessionStore((s) => s.session?.user?.name) || "المستخدم";
  const openMessages = () => {
    openExternal(`${WEB_BASE}/messages`).catch((error: unknown) => console.error("open messages page failed", error));
  };
  return (
    <nav className="fixed inset-x-0 bottom-0 z-20 flex h-12 items-center justify-between gap-2 border-t border-[#e5e7eb] bg-white px-3">
      <button type="button" onClick={() => void openSettingsWindow()} aria-label="الإعدادات" title="الإعدادات" className={roundButton}>
        ⚙
      </button>
      <OwnText className="min-w-0 truncate text-sm font-semibold text-[#111827]">{name}</OwnText>
      <button type="button" onClick={openMessages} aria-label="الرسائل" title="الرسائل" className={roundButton}>
        ✉
      </button>
    </nav>
  );
}
