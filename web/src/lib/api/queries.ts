// One hook per read of the tracker API, each under its cache key.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { currentWeekKey } from "../iso-week";
import { fetchConfig, fetchContracts, fetchVersion, fetchWorkDiary } from "./endpoints";
import { queryKeys } from "./query-keys";

export function useContracts() {
  return useQuery({ queryKey: queryKeys.contracts, queryFn: fetchContracts });
}

export function useVersion() {
  return useQuery({ queryKey: queryKeys.version, queryFn: fetchVersion });
}

export function useTrackingPolicy() {
  return useQuery({ queryKey: queryKeys.config, queryFn: fetchConfig });
}

// Read only while a contract is given.
export function useWorkDiary(contractId: number | null, week: string) {
  return useQuery({
    queryKey: queryKeys.workDiary(contractId ?? 0, week),
    queryFn: () => fetchWorkDiary(contractId as number, week),
    enabled: contractId !== null,
  });
}

// Marks the cached diary of one contract and week stale, so that a screen showing it reads it again.
export function markWorkDiaryStale(client: QueryClient, contractId: number, week: string = currentWeekKey()): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.workDiary(contractId, week) });
}

export function markContractsStale(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.contracts });
}
