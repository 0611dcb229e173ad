import { create } from "zustand";

// The tracker screen's own state (what the capture cycle does not read). One per page copy;
// the screen resets it when it opens, so a reload starts from nothing.
export interface TrackerScreenState {
  selectedContractId: number | null;
  // The user has selected or cleared a contract on this screen: no automatic selection follows.
  userChose: boolean;
  searchText: string;
  deviceId: string | null;
  // performance.now() when the start request's answer arrived.
  sessionClockStart: number | null;
  // performance.now() when the session was stopped here: the clock stands still from then on.
  sessionClockEnd: number | null;
  updateRequired: boolean;
  manualDialogOpen: boolean;
  // The minutes field as typed; an empty field counts as 0.
  manualMinutesText: string;
  manualReason: string;
  manualError: string | null;
  set: (patch: Partial<Omit<TrackerScreenState, "set" | "reset">>) => void;
  reset: () => void;
}

const initial = {
  selectedContractId: null,
  userChose: false,
  searchText: "",
  deviceId: null,
  sessionClockStart: null,
  sessionClockEnd: null,
  updateRequired: false,
  manualDialogOpen: false,
  manualMinutesText: "",
  manualReason: "",
  manualError: null,
} satisfies Omit<TrackerScreenState, "set" | "reset">;

export const useTrackerScreenStore = create<TrackerScreenState>()((set) => ({
  ...initial,
  set: (patch) => set(patch),
  reset: () => set(initial),
}));

export function manualMinutes(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? 0 : value;
}
