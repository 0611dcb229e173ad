import { useCallback, useEffect, useMemo } from "react";
import { useSearchParams } from "../../../lib/hash-router";
import type { Contract } from "../../../lib/api/records";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

const QUERY_KEY = "contractId";

function namedId(text: string | null): number | null {
  return text !== null && /^-?[0-9]+$/.test(text) ? Number(text) : null;
}

// A session starting, running or waiting for its stop to be delivered.
export function sessionHoldsSelection(): boolean {
  return useTrackerStore.getState().sessionContract !== null;
}

export interface ContractSelection {
  selected: Contract | null;
  select: (contractId: number) => void;
  clear: () => void;
}

// The selection rules: automatic on each arrival of the list until the user's first choice
// (the URL's contractId when listed, else the only contract); then the user's; never changed
// from the press of start until the session's stop is delivered (the session keeps its own
// contract meanwhile). Once the list has arrived, the URL query follows the selection,
// replacing the history entry.
export function useContractSelection(contracts: Contract[] | undefined): ContractSelection {
  const [params, setParams] = useSearchParams();
  const selectedContractId = useTrackerScreenStore((s) => s.selectedContractId);

  useEffect(() => {
    if (contracts === undefined) return;
    const screen = useTrackerScreenStore.getState();
    if (!screen.userChose && !sessionHoldsSelection()) {
      const named = namedId(params.get(QUERY_KEY));
      if (named !== null && contracts.some((c) => c.id === named)) screen.set({ selectedContractId: named });
      else if (screen.selectedContractId === null && contracts.length === 1) screen.set({ selectedContractId: contracts[0].id });
    }
    const wanted = useTrackerScreenStore.getState().selectedContractId;
    const text = wanted === null ? null : String(wanted);
    if (params.get(QUERY_KEY) === text) return;
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        if (text === null) next.delete(QUERY_KEY);
        else next.set(QUERY_KEY, text);
        return next;
      },
      { replace: true },
    );
  }, [contracts, params, setParams, selectedContractId]);

  const selected = useMemo(
    () => (selectedContractId === null ? null : contracts?.find((c) => c.id === selectedContractId) ?? null),
    [contracts, selectedContractId],
  );

  const choose = useCallback((selectedContractId: number | null) => {
    if (sessionHoldsSelection()) return;
    useTrackerScreenStore.getState().set({ selectedContractId, userChose: true });
  }, []);

  return {
    selected,
    select: useCallback((id: number) => choose(id), [choose]),
    clear: useCallback(() => choose(null), [choose]),
  };
}
