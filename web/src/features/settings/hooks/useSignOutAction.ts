import { useState } from "react";
import { useNavigate } from "react-router";
import { signOut } from "../../../lib/bridge/session";
import { useSessionStore } from "../../../lib/session-store";

// Sign-out always ends signed out on the sign-in screen, even when the native side or the
// service cannot be reached: the window must not keep a session the user asked to drop.
export function useSignOutAction(): { signingOut: boolean; signOutNow: () => Promise<void> } {
  const navigate = useNavigate();
  const clear = useSessionStore((state) => state.clear);
  const [signingOut, setSigningOut] = useState(false);

  const signOutNow = async () => {
    setSigningOut(true);
    try {
      await signOut();
    } catch (error) {
      console.error("logout failed", error);
    } finally {
      clear();
      setSigningOut(false);
      navigate("/auth", { replace: true });
    }
  };
  return { signingOut, signOutNow };
}
