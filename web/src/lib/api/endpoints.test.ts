import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { API_BASE } from "../config";
import { useSessionStore } from "../session-store";
import {
  discardScreenshot,
  fetchWorkDiary,
  postManualTime,
  postSegments,
  startWorkSession,
  stopWorkSession,
} from "./endpoints";
import { isoWeekKey } from "../iso-week";

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function recordRequests(answer: () => Response = () => new Response(null, { status: 204 })) {
  const sent: Sent[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ url, method: init.method ?? "GET", headers: init.headers as Record<string, string>, body: init.body });
      return answer();
    }),
  );
  return sent;
}

describe("endpoints", () => {
  beforeEach(() => {
    useSessionStore.setState({ ready: true, session: null });
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-01-04T09:30:00.123Z"));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("starts a work session with the keys in order and the trimmed memo", async () => {
    const sent = recordRequests(() => new Response(JSON.stringify({ session_id: "s-9" }), { status: 201 }));
    await expect(startWorkSession(12, "dev-1", "  كتابة التقرير ")).resolves.toEqual({ session_id: "s-9" });
    expect(sent[0].url).toBe(`${API_BASE}/sessions/start`);
    expect(sent[0].method).toBe("POST");
    expect(sent[0].body).toBe(
      '{"contract_id":12,"device_id":"dev-1","started_at":"2025-01-04T09:30:00.123Z","task_name":"كتابة التقرير"}',
    );
  });

  it.each([{ memo: "   " }, { memo: "" }, { memo: null }, { memo: undefined }])(
    "sends no task_name for memo $memo",
    async ({ memo }) => {
      const sent = recordRequests(() => new Response(JSON.stringify({ session_id: 1 }), { status: 200 }));
      await startWorkSession(3, "dev", memo);
      expect(JSON.parse(sent[0].body as string)).toEqual({
        contract_id: 3,
        device_id: "dev",
        started_at: "2025-01-04T09:30:00.123Z",
      });
    },
  );

  it("stops with the session id as it came and the time it is given, not the time it leaves", async () => {
    const sent = recordRequests();
    await stopWorkSession({ nested: 1 }, "2025-01-04T08:00:00.000Z");
    expect(sent[0].body).toBe('{"session_id":{"nested":1},"stopped_at":"2025-01-04T08:00:00.000Z"}');
  });

  it("asks the hours log for the ISO week of the week's Saturday", async () => {
    const sent = recordRequests(() => new Response('{"days":[]}', { status: 200 }));
    await fetchWorkDiary(44, isoWeekKey(new Date(2021, 0, 2)));
    expect(sent[0].url).toBe(`${API_BASE}/work-diary?contract_id=44&week=2020-W53`);
    expect(sent[0].method).toBe("GET");
  });

  it("discards by PATCH with no body and no content type", async () => {
    const sent = recordRequests();
    await discardScreenshot(981);
    expect(sent[0]).toEqual({
      url: `${API_BASE}/screenshots/981/discard`,
      method: "PATCH",
      headers: { Accept: "application/json" },
      body: undefined,
    });
  });

  it("posts segments and manual time with their keys in order", async () => {
    const sent = recordRequests();
    const segment = {
      local_uuid: "u",
      started_at: "a",
      ended_at: "b",
      duration_seconds: 60,
      memo: null,
      activity: { keyboard_count: 1, mouse_count: 2, active_percent: 3, idle_seconds: 4 },
      is_manual: false,
      is_low_activity: true,
    };
    await postSegments("s", 5, [segment]);
    await postManualTime({ reason: "r", duration_seconds: 60, ended_at: "e", started_at: "s", local_uuid: "u", contract_id: 5 });
    expect(Object.keys(JSON.parse(sent[0].body as string))).toEqual(["session_id", "contract_id", "segments"]);
    expect(Object.keys(JSON.parse(sent[1].body as string))).toEqual([
      "contract_id",
      "local_uuid",
      "started_at",
      "ended_at",
      "duration_seconds",
      "reason",
    ]);
  });
});
