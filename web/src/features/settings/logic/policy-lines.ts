import type { TrackingPolicy } from "../../../lib/api/records";

export const MISSING = "—";

export interface PolicyLine {
  title: string;
  value: string;
}

// A missing figure and 0 both mean the service set nothing.
const given = (value: number | undefined): value is number => typeof value === "number" && value !== 0;

export function screenshotPolicyText(policy: TrackingPolicy | undefined): string {
  const interval = policy?.screenshot_interval_minutes;
  const offset = policy?.screenshot_random_offset_seconds;
  return given(interval) && given(offset) ? `${interval} دقيقة + عشوائية ${offset} ثانية` : MISSING;
}

export function policyLines(policy: TrackingPolicy | undefined): PolicyLine[] {
  const segment = policy?.segment_minutes;
  const idle = policy?.low_activity_idle_minutes;
  return [
    { title: "مدة المقطع", value: given(segment) ? `${segment} دقيقة` : MISSING },
    { title: "سياسة اللقطات", value: screenshotPolicyText(policy) },
    { title: "النشاط المنخفض", value: given(idle) ? `${idle} دقيقة خمول` : MISSING },
  ];
}

// What the screen shows for the policy's shown-only settings while it is not known.
export function policySettings(policy: TrackingPolicy | undefined) {
  return {
    captureAllMonitors: policy?.capture_all_monitors ?? true,
    timezoneMode: policy?.timezone_mode ?? "UTC",
    weekStartDay: policy?.week_start_day ?? "monday",
  };
}
