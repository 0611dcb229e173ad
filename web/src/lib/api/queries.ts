// One hook per read of the tracker API, each under its cache key.
import { useQueries, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { placeDays, weekDays, weekValuesFor } from "../page-week";
import { fetchConfig, fetchContracts, fetchVersion, fetchWorkDiary } from "./endpoints";
import { queryKeys } from "./query-keys";
import type { DiaryDay } from "./records";

export function useContracts() {
  return useQuery({ queryKey: queryKeys.contracts, queryFn: fetchContracts });
}

export function useVersion() {
  return useQuery({ queryKey: queryKeys.version, queryFn: fetchVersion });
}

export function useTrackingPolicy() {
  return useQuery({ queryKey: queryKeys.config, queryFn: fetchConfig });
}

export interface DiaryWeek {
  // The week's seven days, Saturday first; undefined where no answer held that day.
  days: (DiaryDay | undefined)[];
  // Every week value of the week has an answer.
  complete: boolean;
  // Some week value has no answer yet: being read, or waiting for the network.
  pending: boolean;
  // The failure of the first week value whose last read failed, else null.
  error: unknown;
}

// The hours log of one contract over the week from `weekStart`, read under every week value
// that can hold its days (see page-week); read only while a contract is given.
export function useDiaryWeek(contractId: number | null, weekStart: Date): DiaryWeek {
  // A week is read afresh each time it is shown. A week value that the week shown before
  // also needed keeps its cache entry in use across the move, so nothing would read it again.
  const client = useQueryClient();
  const shownWeek = weekStart.getTime();
  const lastShown = useRef(shownWeek);
  useEffect(() => {
    if (lastShown.current === shownWeek) return;
    lastShown.current = shownWeek;
    if (contractId === null) return;
    for (const week of weekValuesFor(new Date(shownWeek)))
      void client.refetchQueries({ queryKey: queryKeys.workDiary(contractId, week), exact: true }, { cancelRefetch: false });
  }, [client, contractId, shownWeek]);

  const reads = useQueries({
    queries: weekValuesFor(weekStart).map((week) => ({
      queryKey: queryKeys.workDiary(contractId ?? 0, week),
      queryFn: () => fetchWorkDiary(contractId as number, week),
      enabled: contractId !== null,
    })),
  });
  const failed = reads.find((read) => read.isError);
  return {
    days: placeDays(
      weekDays(weekStart),
      reads.map((read) => read.data),
    ),
    complete: reads.every((read) => read.data !== undefined),
    pending: reads.some((read) => read.isPending),
    error: failed ? failed.error : null,
  };
}

// Marks every cached week of one contract's hours log stale, so that a screen showing one
// reads it again.
export function markWorkDiaryStale(client: QueryClient, contractId: number): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.workDiaryOf(contractId) });
}

export function markContractsStale(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.contracts });
}
