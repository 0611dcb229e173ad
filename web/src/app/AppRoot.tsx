import { useEffect } from "react";
import { loadStoredSession } from "../lib/bridge/session";
import { HashRouter } from "../lib/hash-router";
import { useSessionStore } from "../lib/session-store";
import { followSignOuts } from "../lib/sign-out";
import { applyTheme, followThemeChanges, readStoredTheme } from "../lib/theme";
import { appRoutes } from "./router";

export function AppRoot() {
  useEffect(() => {
    const root = document.documentElement;
    root.lang = "ar";
    root.dir = "rtl";
    document.body.dir = "rtl";

    applyTheme(readStoredTheme());
    const stopFollowingTheme = followThemeChanges();
    const stopFollowingSignOuts = followSignOuts();

    let mounted = true;
    const store = useSessionStore.getState();
    loadStoredSession().then(
      (session) => {
        if (!mounted) return;
        store.setSession(session);
        store.setReady(true);
      },
      (error: unknown) => {
        if (!mounted) return;
        console.error("secure session bootstrap failed", error);
        store.clear();
        store.setReady(true);
      },
    );

    return () => {
      mounted = false;
      stopFollowingTheme();
      stopFollowingSignOuts();
    };
  }, []);

  return <HashRouter routes={appRoutes} />;
}
