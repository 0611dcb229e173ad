import { useCallback, useEffect, useRef, useState } from "react";

// A flag that each `raise` turns on and that goes off `durationMs` after that raise. A later
// raise does not push back the end of an earlier one; every timer ends with the component.
export function useTimedFlag(durationMs: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const raise = useCallback(() => {
    setOn(true);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setOn(false);
    }, durationMs);
    timers.current.add(timer);
  }, [durationMs]);

  return [on, raise];
}
