import { sessionClockText } from "../lib/tracker-view";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

// The session clock on its own, so that the one-second tick redraws this line only, and
// nothing at all while no session runs (the text then stays the same).
export function SessionClock() {
  const clockStart = useTrackerScreenStore((s) => s.sessionClockStart);
  const text = useTrackerStore((s) => sessionClockText(clockStart, s.clockNow));
  return (
    <p data-testid="session-clock" dir="rtl" className="whitespace-nowrap text-[26px] font-extrabold leading-9 text-[#111827]">
      {text}
    </p>
  );
}
