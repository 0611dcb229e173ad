import { MutationObserver, onlineManager, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient, queryRetryDelay } from "./query-client";

describe("server-state cache", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    onlineManager.setOnline(true);
  });
  afterEach(() => {
    vi.useRealTimers();
    onlineManager.setOnline(true);
  });

  it("retry waits grow 1 s, 2 s, 4 s and stop at 30 s", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(queryRetryDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it("tries a failing query four times, 1 s, 2 s and 4 s apart, before the error shows", async () => {
    const client = createQueryClient();
    const queryFn = vi.fn(async () => {
      throw new Error("down");
    });
    const observer = new QueryObserver(client, { queryKey: ["contracts"], queryFn });
    const states: string[] = [];
    const unsubscribe = observer.subscribe((result) => states.push(result.status));

    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(queryFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(queryFn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(queryFn).toHaveBeenCalledTimes(3);
    expect(observer.getCurrentResult().status).toBe("pending");
    await vi.advanceTimersByTimeAsync(4000);
    expect(queryFn).toHaveBeenCalledTimes(4);
    expect(observer.getCurrentResult().status).toBe("error");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(queryFn).toHaveBeenCalledTimes(4);
    unsubscribe();
    client.clear();
  });

  it("counts data as stale at once and drops unused data after 5 minutes", async () => {
    const client = createQueryClient();
    const queryFn = vi.fn(async () => [1]);
    const observer = new QueryObserver(client, { queryKey: ["version"], queryFn });
    const unsubscribe = observer.subscribe(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(observer.getCurrentResult().isStale).toBe(true);
    unsubscribe();
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000 - 1);
    expect(client.getQueryData(["version"])).toEqual([1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getQueryData(["version"])).toBeUndefined();
  });

  it("starts nothing while offline and starts once back online", async () => {
    const client = createQueryClient();
    client.mount(); // as the React provider does
    onlineManager.setOnline(false);
    const queryFn = vi.fn(async () => "policy");
    const observer = new QueryObserver(client, { queryKey: ["config"], queryFn });
    const unsubscribe = observer.subscribe(() => undefined);
    const mutationFn = vi.fn(async () => "started");
    const mutation = new MutationObserver(client, { mutationFn });
    const outcome = mutation.mutate(undefined);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(queryFn).not.toHaveBeenCalled();
    expect(mutationFn).not.toHaveBeenCalled();
    onlineManager.setOnline(true);
    await vi.advanceTimersByTimeAsync(0);
    await expect(outcome).resolves.toBe("started");
    expect(queryFn).toHaveBeenCalledTimes(1);
    unsubscribe();
    client.unmount();
    client.clear();
  });

  it("does not retry a failed action", async () => {
    const client = createQueryClient();
    const mutationFn = vi.fn(async () => {
      throw new Error("refused");
    });
    const outcome = new MutationObserver(client, { mutationFn }).mutate(undefined);
    await expect(outcome).rejects.toThrow("refused");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(mutationFn).toHaveBeenCalledTimes(1);
  });
});
