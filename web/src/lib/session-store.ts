import { create } from "zustand";
import type { PageAuthSession } from "./auth-session";

// One store per page copy (each window runs its own). Nothing of it reaches web storage.
export interface SessionState {
  ready: boolean;
  session: PageAuthSession | null;
  setReady: (ready: boolean) => void;
  setSession: (session: PageAuthSession | null) => void;
  clear: () => void;
}

export const useSessionStore = create<SessionState>()((set) => ({
  ready: false,
  session: null,
  setReady: (ready) => set({ ready }),
  setSession: (session) => set({ session }),
  clear: () => set({ session: null }),
}));

export function getAccessToken(): string | null {
  return useSessionStore.getState().session?.accessToken ?? null;
}
