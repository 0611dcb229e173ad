import { useState } from "react";
import { useNavigate } from "../../../lib/hash-router";
import { signOut } from "../../../lib/bridge/session";
import { signOutEverywhere } from "../../../lib/sign-out";

// Sign-out always ends signed out on the sign-in screen, even when the native side or the
// service cannot be reached: the window must not keep a session the user asked to drop. The
// tracker's stop goes out before the sign-in is revoked (signOutEverywhere).
export function useSignOutAction(): { signingOut: boolean; signOutNow: () => Promise<void> } {
  const navigate = useNavigate();
  const [signingOut, setSigningOut] = useState(false);

  const signOutNow = async () => {
    setSigningOut(true);
    await signOutEverywhere(signOut);
    setSigningOut(false);
    navigate("/auth", { replace: true });
  };
  return { signingOut, signOutNow };
}
