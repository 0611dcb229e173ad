import { useMutation, useQueryClient } from "@tanstack/react-query";
import { postManualTime } from "../../../lib/api/endpoints";
import { markContractsStale, markWorkDiaryStale } from "../../../lib/api/queries";
import type { Contract, ManualTimeEntry } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { newLocalUuid } from "../../../lib/uuid";
import { manualMinutes, useTrackerScreenStore } from "../state/screen-store";

export const MANUAL_FAILED_TEXT = "تعذر إرسال الوقت اليدوي";
export const MANUAL_NO_CONTRACT_TEXT = "اختر عقداً أولاً";
export const MANUAL_NOT_ALLOWED_TEXT = "هذا العقد لا يسمح بإضافة وقت يدوي";
export const MANUAL_NO_REASON_TEXT = "أضف نبذة مختصرة قبل الإرسال";

export interface ManualTime {
  sending: boolean;
  canSend: boolean;
  send: () => void;
}

// The manual-time entry: sent at once for review, never queued; a failure stays in the dialog.
export function useManualTime(selected: Contract | null): ManualTime {
  const queryClient = useQueryClient();
  const minutes = manualMinutes(useTrackerScreenStore((s) => s.manualMinutesText));
  const reason = useTrackerScreenStore((s) => s.manualReason);

  const post = useMutation({
    mutationFn: (entry: ManualTimeEntry) => postManualTime(entry),
    onSuccess: (_answer, entry) => {
      useTrackerScreenStore.getState().set({ manualDialogOpen: false, manualMinutesText: "", manualReason: "", manualError: null });
      void markWorkDiaryStale(queryClient, entry.contract_id);
      void markContractsStale(queryClient);
    },
    onError: (error) => useTrackerScreenStore.getState().set({ manualError: errorMessage(error, MANUAL_FAILED_TEXT) }),
  });

  const send = () => {
    const screen = useTrackerScreenStore.getState();
    const fail = (manualError: string) => screen.set({ manualError });
    if (!selected) return fail(MANUAL_NO_CONTRACT_TEXT);
    if (selected.allow_manual_time === false) return fail(MANUAL_NOT_ALLOWED_TEXT);
    const text = screen.manualReason.trim();
    if (text === "") return fail(MANUAL_NO_REASON_TEXT);
    screen.set({ manualError: null });
    const whole = Math.max(1, Math.floor(manualMinutes(screen.manualMinutesText)));
    const end = new Date();
    const begin = new Date(end.getTime() - whole * 60_000);
    post.mutate({
      contract_id: selected.id,
      local_uuid: newLocalUuid(),
      started_at: begin.toISOString(),
      ended_at: end.toISOString(),
      duration_seconds: whole * 60,
      reason: text,
    });
  };

  return { sending: post.isPending, canSend: minutes >= 1 && reason.trim() !== "" && !post.isPending, send };
}
