import { randomUUID } from "node:crypto";
import { makePng, sha256Hex } from "../src/test/png";
import type { FakeServiceHandle } from "./fake-service";

// Work put into the fake service the way the tracker sends it (work session, segment batch,
// screenshot batch, manual entry), so that the hours log shows what the service built from it.
export interface Booking {
  start: string; // ISO 8601 UTC with milliseconds
  minutes: number;
  lowActivity?: boolean;
  activePercent?: number;
  screenshots?: number;
  manual?: boolean;
}

const API = "/api/tracker/v2";

async function send(service: FakeServiceHandle, token: string, path: string, body: BodyInit, json = true) {
  const response = await fetch(service.origin + API + path, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, Accept: "application/json", ...(json ? { "Content-Type": "application/json" } : {}) },
    body,
  });
  if (!response.ok) throw new Error(`booking ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

export async function book(service: FakeServiceHandle, token: string, bookings: Booking[], contractId = 101): Promise<void> {
  const started = (await send(service, token, "/sessions/start", JSON.stringify({
    contract_id: contractId,
    device_id: "screen-test-device",
    started_at: new Date(bookings[0]?.start ?? Date.now()).toISOString(),
  }))) as { session_id: string };

  for (const booking of bookings) {
    const startMs = Date.parse(booking.start);
    const endIso = new Date(startMs + booking.minutes * 60_000).toISOString();
    const localUuid = randomUUID();
    if (booking.manual) {
      await send(service, token, "/manual", JSON.stringify({
        contract_id: contractId,
        local_uuid: localUuid,
        started_at: booking.start,
        ended_at: endIso,
        duration_seconds: booking.minutes * 60,
        reason: "اجتماع",
      }));
      continue;
    }
    await send(service, token, "/segments/batch", JSON.stringify({
      session_id: started.session_id,
      contract_id: contractId,
      segments: [{
        local_uuid: localUuid,
        started_at: booking.start,
        ended_at: endIso,
        duration_seconds: booking.minutes * 60,
        memo: null,
        activity: { keyboard_count: 10, mouse_count: 20, active_percent: booking.activePercent ?? 80, idle_seconds: 0 },
        is_manual: false,
        is_low_activity: booking.lowActivity ?? false,
      }],
    }));
    const count = booking.screenshots ?? 0;
    if (count === 0) continue;
    const form = new FormData();
    for (let i = 0; i < count; i++) {
      const png = makePng(16, 10, 40 * i);
      const shotUuid = randomUUID();
      const fields: [string, string][] = [
        ["local_uuid", shotUuid],
        ["contract_id", String(contractId)],
        ["segment_local_uuid", localUuid],
        ["captured_at", new Date(startMs + i * 60_000).toISOString()],
        ["monitor_index", "0"],
        ["width", "16"],
        ["height", "10"],
        ["sha256", sha256Hex(png)],
      ];
      for (const [key, value] of fields) form.append(`metadata[${i}][${key}]`, value);
      form.append("files[]", new Blob([png], { type: "image/png" }), `screenshot-${shotUuid}.png`);
    }
    await send(service, token, "/screenshots/batch", form, false);
  }
}
