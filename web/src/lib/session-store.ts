import { create } from "zustand";
import type { PageAuthSession } from "./auth-session";

// One store per page copy (each window runs its own). Nothing of it reaches web storage.
export interface SessionState {
  ready: boolean;
  session: PageAuthSession | null;
  // Why the session ended when the user did not sign out (the service refused the sign-in),
  // for the sign-in screen to say; null otherwise.
  endedText: string | null;
  setReady: (ready: boolean) => void;
  setSession: (session: PageAuthSession | null) => void;
  clear: (endedText?: string) => void;
}

export const useSessionStore = create<SessionState>()((set) => ({
  ready: false,
  session: null,
  endedText: null,
  setReady: (ready) => set({ ready }),
  setSession: (session) => set({ session, endedText: null }),
  clear: (endedText) => set({ session: null, endedText: endedText ?? null }),
}));

export function getAccessToken(): string | null {
  return useSessionStore.getState().session?.accessToken ?? null;
}
