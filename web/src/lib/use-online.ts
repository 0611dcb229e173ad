import { useEffect, useState } from "react";

function browserOnline(): boolean {
  // A browser that does not tell counts as online.
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

// The browser's online state, following the window's "online" and "offline" events.
export function useOnline(): boolean {
  const [online, setOnline] = useState(browserOnline);
  useEffect(() => {
    const up = () => setOnline(true);
    const down = () => setOnline(false);
    window.addEventListener("online", up);
    window.addEventListener("offline", down);
    return () => {
      window.removeEventListener("online", up);
      window.removeEventListener("offline", down);
    };
  }, []);
  return online;
}
