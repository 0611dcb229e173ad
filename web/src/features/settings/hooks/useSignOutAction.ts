import { useState } from "react";
import { useNavigate } from "react-router";
import { signOut } from "../../../lib/bridge/session";
import { useSessionStore } from "../../../lib/session-store";
import { announceSignOut, signOutWindow, waitForStops } from "../../../lib/sign-out";

// Sign-out always ends signed out on the sign-in screen, even when the native side or the
// service cannot be reached: the window must not keep a session the user asked to drop. The
// other windows hear of it first, and the sign-in is revoked only once the tracker has
// delivered its stop (or a few seconds passed): a stop sent after the revocation is refused.
// A stop that cannot go stays kept for this user's next sign-in.
export function useSignOutAction(): { signingOut: boolean; signOutNow: () => Promise<void> } {
  const navigate = useNavigate();
  const [signingOut, setSigningOut] = useState(false);

  const signOutNow = async () => {
    setSigningOut(true);
    const userId = useSessionStore.getState().session?.user?.id ?? null;
    announceSignOut();
    await waitForStops(userId);
    try {
      await signOut();
    } catch (error) {
      console.error("logout failed", error);
    } finally {
      signOutWindow();
      setSigningOut(false);
      navigate("/auth", { replace: true });
    }
  };
  return { signingOut, signOutNow };
}
