import type { ReactNode } from "react";
import { Navigate } from "../lib/hash-router";
import { LoadingView } from "../components/LoadingView";
import { LoginScreen } from "../features/auth/components/LoginScreen";
import { useSessionStore } from "../lib/session-store";
import { authGateOutcome, sessionGuardOutcome } from "./guard-decision";

export function SessionGuard({ children }: { children: ReactNode }) {
  const ready = useSessionStore((state) => state.ready);
  const signedIn = useSessionStore((state) => state.session !== null);
  switch (sessionGuardOutcome(ready, signedIn)) {
    case "loading":
      return <LoadingView message="جاري تحميل جلسة التطبيق..." />;
    case "redirect":
      return <Navigate to="/auth" replace />;
    case "show":
      return <>{children}</>;
  }
}

export function AuthGate() {
  const ready = useSessionStore((state) => state.ready);
  const signedIn = useSessionStore((state) => state.session !== null);
  switch (authGateOutcome(ready, signedIn)) {
    case "loading":
      return <LoadingView message="جاري تجهيز تسجيل الدخول..." />;
    case "redirect":
      return <Navigate to="/tracker" replace />;
    case "show":
      return <LoginScreen />;
  }
}
