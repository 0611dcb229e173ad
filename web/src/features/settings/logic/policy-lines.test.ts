import { describe, expect, it } from "vitest";
import type { TrackingPolicy } from "../../../lib/api/records";
import { policyLines, policySettings } from "./policy-lines";

describe("policyLines", () => {
  const full: TrackingPolicy = {
    segment_minutes: 10,
    screenshot_interval_minutes: 10,
    screenshot_random_offset_seconds: 30,
    low_activity_idle_minutes: 5,
  };
  it.each<{ name: string; policy: TrackingPolicy | undefined; values: string[] }>([
    { name: "a full policy", policy: full, values: ["10 دقيقة", "10 دقيقة + عشوائية 30 ثانية", "5 دقيقة خمول"] },
    { name: "an offset of 0 hides the screenshot policy", policy: { ...full, screenshot_random_offset_seconds: 0 }, values: ["10 دقيقة", "—", "5 دقيقة خمول"] },
    { name: "an interval of 0 hides it too", policy: { ...full, screenshot_interval_minutes: 0 }, values: ["10 دقيقة", "—", "5 دقيقة خمول"] },
    { name: "a missing offset hides it", policy: { segment_minutes: 10, screenshot_interval_minutes: 10 }, values: ["10 دقيقة", "—", "—"] },
    { name: "zeros are shown as missing", policy: { segment_minutes: 0, low_activity_idle_minutes: 0 }, values: ["—", "—", "—"] },
    { name: "no policy yet", policy: undefined, values: ["—", "—", "—"] },
  ])("$name", ({ policy, values }) => {
    const lines = policyLines(policy);
    expect(lines.map((l) => l.title)).toEqual(["مدة المقطع", "سياسة اللقطات", "النشاط المنخفض"]);
    expect(lines.map((l) => l.value)).toEqual(values);
  });
});

describe("policySettings", () => {
  it.each<{ name: string; policy: TrackingPolicy | undefined; shown: ReturnType<typeof policySettings> }>([
    { name: "not loaded", policy: undefined, shown: { captureAllMonitors: true, timezoneMode: "UTC", weekStartDay: "monday" } },
    { name: "fields missing", policy: {}, shown: { captureAllMonitors: true, timezoneMode: "UTC", weekStartDay: "monday" } },
    {
      name: "as the service sent them",
      policy: { capture_all_monitors: false, timezone_mode: "local", week_start_day: "saturday" },
      shown: { captureAllMonitors: false, timezoneMode: "local", weekStartDay: "saturday" },
    },
  ])("$name", ({ policy, shown }) => {
    expect(policySettings(policy)).toEqual(shown);
  });
});
