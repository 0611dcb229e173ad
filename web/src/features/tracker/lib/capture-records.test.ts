import { describe, expect, it } from "vitest";
import type { ActivitySnapshot } from "../../../lib/bridge/tracking";
import {
  activityFields,
  buildScreenshotDrafts,
  buildSegment,
  captureIntervalMs,
  clampSegmentSpan,
  toScreenshotInput,
  toSegmentInput,
  trimmedMemo,
} from "./capture-records";

const MIN = 60_000;

const activity = (over: Partial<ActivitySnapshot> = {}): ActivitySnapshot => ({
  supported: true,
  permission_required: false,
  keyboard_count: 120,
  mouse_count: 340,
  idle_seconds: 42,
  active_percent: 73,
  duration_ms: 600_000,
  last_error: null,
  ...over,
});

describe("captureIntervalMs", () => {
  const cases = [
    { name: "no policy yet: ten minutes", policy: undefined, expected: 10 * MIN },
    { name: "policy without the field: ten minutes", policy: {}, expected: 10 * MIN },
    { name: "the policy's minutes", policy: { screenshot_interval_minutes: 3 }, expected: 3 * MIN },
    { name: "0 minutes gives one minute", policy: { screenshot_interval_minutes: 0 }, expected: MIN },
    { name: "a negative value gives one minute", policy: { screenshot_interval_minutes: -5 }, expected: MIN },
  ];
  it.each(cases)("$name", ({ policy, expected }) => expect(captureIntervalMs(policy)).toBe(expected));
});

describe("clampSegmentSpan", () => {
  const interval = 10 * MIN;
  const cases = [
    { name: "0 ms counts as one interval", measured: 0, expected: interval },
    { name: "missing counts as one interval", measured: undefined, expected: interval },
    { name: "30,000 ms is raised to 60 s", measured: 30_000, expected: MIN },
    { name: "a window inside the bounds stands", measured: 7 * MIN + 123, expected: 7 * MIN + 123 },
    { name: "three intervals are cut to one", measured: 3 * interval, expected: interval },
    { name: "a one-minute interval spans exactly 60 s", measured: 30_000, interval: MIN, expected: MIN },
  ];
  it.each(cases)("$name", ({ measured, expected, interval: i }) =>
    expect(clampSegmentSpan(measured, i ?? interval)).toBe(expected),
  );
});

describe("activityFields", () => {
  const cases = [
    {
      name: "a supported snapshot gives its counts",
      snapshot: activity(),
      expected: { keyboard_count: 120, mouse_count: 340, active_percent: 73, idle_seconds: 42 },
    },
    {
      name: "supported false: counts 0 and idle for the whole segment",
      snapshot: activity({ supported: false, last_error: "hook failed" }),
      expected: { keyboard_count: 0, mouse_count: 0, active_percent: 0, idle_seconds: 600 },
    },
    {
      name: "permission required: counts 0 and idle for the whole segment",
      snapshot: activity({ permission_required: true }),
      expected: { keyboard_count: 0, mouse_count: 0, active_percent: 0, idle_seconds: 600 },
    },
    {
      name: "missing idle seconds: the segment's seconds",
      snapshot: activity({ idle_seconds: undefined as unknown as number }),
      expected: { keyboard_count: 120, mouse_count: 340, active_percent: 73, idle_seconds: 600 },
    },
  ];
  it.each(cases)("$name", ({ snapshot, expected }) => {
    const fields = activityFields(snapshot, 600);
    expect(fields).toEqual(expected);
    expect(Object.keys(fields)).toEqual(["keyboard_count", "mouse_count", "active_percent", "idle_seconds"]);
  });
});

describe("buildSegment", () => {
  const facts = {
    sessionId: "ws_7",
    contractId: 101,
    memo: "مراجعة",
    intervalMs: 10 * MIN,
    endMs: Date.parse("2025-03-04T10:20:30.456Z"),
    localUuid: "0f8fad5b-d9cb-469f-a165-70867728950e",
  };

  it("spans back from the end, keys in the batch's order", () => {
    const s = buildSegment({ ...facts, activity: activity({ duration_ms: 30_000 }) });
    expect(s).toEqual({
      session_id: "ws_7",
      contract_id: 101,
      payload: {
        local_uuid: facts.localUuid,
        started_at: "2025-03-04T10:19:30.456Z",
        ended_at: "2025-03-04T10:20:30.456Z",
        duration_seconds: 60,
        memo: "مراجعة",
        activity: { keyboard_count: 120, mouse_count: 340, active_percent: 73, idle_seconds: 42 },
        is_manual: false,
        is_low_activity: false,
      },
    });
    expect(Object.keys(s.payload)).toEqual([
      "local_uuid", "started_at", "ended_at", "duration_seconds", "memo", "activity", "is_manual", "is_low_activity",
    ]);
  });

  it.each([
    { percent: 19, low: true },
    { percent: 20, low: false },
    { percent: 0, low: true },
  ])("active_percent $percent: low activity $low", ({ percent, low }) => {
    expect(buildSegment({ ...facts, activity: activity({ active_percent: percent }) }).payload.is_low_activity).toBe(low);
  });

  it("unsupported activity is always low activity", () => {
    expect(buildSegment({ ...facts, activity: activity({ supported: false }) }).payload.is_low_activity).toBe(true);
  });

  it("duration is whole seconds, rounded down", () => {
    expect(buildSegment({ ...facts, activity: activity({ duration_ms: 61_999 }) }).payload.duration_seconds).toBe(61);
  });
});

describe("trimmedMemo", () => {
  it.each([
    { memo: "  نص  ", expected: "نص" },
    { memo: " \t\n ", expected: null },
    { memo: "", expected: null },
  ])("$memo", ({ memo, expected }) => expect(trimmedMemo(memo)).toBe(expected));
});

describe("queue inputs", () => {
  const segment = buildSegment({
    sessionId: "ws_7",
    contractId: 101,
    memo: null,
    activity: activity(),
    intervalMs: 10 * MIN,
    endMs: Date.parse("2025-03-04T10:20:30.456Z"),
    localUuid: "seg-uuid",
  });
  let n = 0;
  const rows = buildScreenshotDrafts(
    segment,
    [
      { path: "/d/captures/a-0.bin", sha256: "a".repeat(64), width: 1920, height: 1080, monitor_index: 0, encrypted: true },
      { path: "/d/captures/b-1.bin", sha256: "b".repeat(64), width: 1280, height: 1024, monitor_index: 1, encrypted: true },
    ],
    () => `shot-${n++}`,
  );

  it("segment: the queue's fields in order, counts lifted out, no status or sha256", () => {
    const input = toSegmentInput(segment);
    expect(Object.entries(input)).toEqual([
      ["local_uuid", "seg-uuid"],
      ["session_id", "ws_7"],
      ["contract_id", 101],
      ["started_at", "2025-03-04T10:10:30.456Z"],
      ["ended_at", "2025-03-04T10:20:30.456Z"],
      ["duration_seconds", 600],
      ["memo", null],
      ["keyboard_count", 120],
      ["mouse_count", 340],
      ["active_percent", 73],
      ["idle_seconds", 42],
      ["is_manual", false],
      ["is_low_activity", false],
      ["attempts", 0],
      ["last_attempt_at", null],
    ]);
  });

  it("a session id that the service gave as a number reaches the queue as text", () => {
    expect(toSegmentInput({ ...segment, session_id: 981 }).session_id).toBe("981");
  });

  it("screenshots: one row per screen, same capture time, the nine fields then attempts", () => {
    expect(rows.map(toScreenshotInput)).toEqual([
      {
        local_uuid: "shot-0", contract_id: 101, segment_local_uuid: "seg-uuid", captured_at: "2025-03-04T10:20:30.456Z",
        monitor_index: 0, width: 1920, height: 1080, sha256: "a".repeat(64), file_path: "/d/captures/a-0.bin",
        attempts: 0, last_attempt_at: null,
      },
      {
        local_uuid: "shot-1", contract_id: 101, segment_local_uuid: "seg-uuid", captured_at: "2025-03-04T10:20:30.456Z",
        monitor_index: 1, width: 1280, height: 1024, sha256: "b".repeat(64), file_path: "/d/captures/b-1.bin",
        attempts: 0, last_attempt_at: null,
      },
    ]);
    expect(Object.keys(toScreenshotInput(rows[0]))).toEqual([
      "local_uuid", "contract_id", "segment_local_uuid", "captured_at", "monitor_index", "width", "height", "sha256",
      "file_path", "attempts", "last_attempt_at",
    ]);
  });
});
