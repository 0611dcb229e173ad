import { useState } from "react";
import { useNavigate } from "react-router";
import { signOut } from "../../../lib/bridge/session";
import { announceSignOut, signOutWindow } from "../../../lib/sign-out";

// Sign-out always ends signed out on the sign-in screen, even when the native side or the
// service cannot be reached: the window must not keep a session the user asked to drop. The
// other windows hear of it first, while their sign-in still works for their last requests
// (the tracker's stop).
export function useSignOutAction(): { signingOut: boolean; signOutNow: () => Promise<void> } {
  const navigate = useNavigate();
  const [signingOut, setSigningOut] = useState(false);

  const signOutNow = async () => {
    setSigningOut(true);
    announceSignOut();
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
