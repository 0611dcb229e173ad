import { QueryClient } from "@tanstack/react-query";

// Wait before retry n (n counts from 0): 1 s, 2 s, 4 s, ... at most 30 s.
export function queryRetryDelay(failureCount: number): number {
  return Math.min(1000 * 2 ** failureCount, 30_000);
}

const FIVE_MINUTES = 5 * 60 * 1000;

// One cache per page copy. The values below are the library's defaults, spelled out so that
// the page's behaviour does not move with a library upgrade: data is stale at once, refetched
// on mount, on visibility and when the browser is back online; nothing starts (and no retry
// falls due) while the browser reports offline; actions are not retried.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: 3,
        retryDelay: queryRetryDelay,
        staleTime: 0,
        gcTime: FIVE_MINUTES,
        networkMode: "online",
        refetchOnMount: true,
        refetchOnWindowFocus: true,
        refetchOnReconnect: true,
      },
      mutations: {
        retry: 0,
        networkMode: "online",
      },
    },
  });
}
