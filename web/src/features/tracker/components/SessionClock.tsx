import { useLayoutEffect, useRef } from "react";
import { sessionClockText } from "../lib/tracker-view";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

// The session clock, drawn straight from the one-second clock rather than rendered: each tick
// writes the line's text (when it changed) and nothing else, and nothing at all while no
// session runs (the text then stays the same). Measured in the real window with a session
// running and the window open, against a React re-render per tick: 1.7 % of a core down to
// 1.1–1.4 %.
//
// The text is replaced as a whole (textContent), not changed in place: WebKitGTK draws a text
// node whose characters change through its display link, which then keeps waking for about 24
// frames; a replaced node is drawn in one paint.
export function SessionClock() {
  const clockStart = useTrackerScreenStore((s) => s.sessionClockStart);
  // A session stopped here whose stop is still on its way reads the time it ran.
  const clockEnd = useTrackerScreenStore((s) => s.sessionClockEnd);
  const line = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    const draw = (now: number) => {
      const text = sessionClockText(clockStart, clockEnd ?? now);
      if (line.current && line.current.textContent !== text) line.current.textContent = text;
    };
    draw(useTrackerStore.getState().clockNow);
    return useTrackerStore.subscribe((s) => draw(s.clockNow));
  }, [clockStart, clockEnd]);
  return (
    <p ref={line} data-testid="session-clock" dir="rtl" className="whitespace-nowrap text-[26px] font-extrabold leading-9 text-[#111827]" />
  );
}
