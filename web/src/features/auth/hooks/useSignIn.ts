import { useRef, useState } from "react";
import { useNavigate } from "../../../lib/hash-router";
import { finishSignIn, openExternal, startSignIn } from "../../../lib/bridge/session";
import { WEB_BASE } from "../../../lib/config";
import { errorMessage } from "../../../lib/error-message";
import { useSessionStore } from "../../../lib/session-store";

export const SIGN_IN_FAILED = "تعذر إكمال تسجيل الدخول";
export const OPEN_LOGIN_PAGE_FAILED = "تعذر فتح صفحة تسجيل الدخول";

export function useSignIn() {
  const navigate = useNavigate();
  const setSession = useSessionStore((state) => state.setSession);
  const [busy, setBusy] = useState(false);
  // A session the service ended (not the user) says so until the next attempt.
  const [error, setError] = useState<string | null>(() => useSessionStore.getState().endedText);
  // Guards against a second press landing before the disabled button is drawn.
  const attempt = useRef(false);

  async function signInThroughBrowser() {
    if (attempt.current) return;
    attempt.current = true;
    setError(null);
    setBusy(true);
    try {
      const handle = await startSignIn();
      await openExternal(handle.authorize_url);
      const session = await finishSignIn(handle);
      setSession(session);
      navigate("/tracker", { replace: true });
    } catch (failure) {
      setError(errorMessage(failure, SIGN_IN_FAILED));
    } finally {
      attempt.current = false;
      setBusy(false);
    }
  }

  async function openLoginPage() {
    try {
      await openExternal(`${WEB_BASE}/auth/login`);
    } catch (failure) {
      setError(errorMessage(failure, OPEN_LOGIN_PAGE_FAILED));
    }
  }

  return { busy, error, signInThroughBrowser, openLoginPage };
}
