// Tracker API v2: contracts, policy, version, work sessions, segment and screenshot
// batches, screenshot discard, manual time and the hours log. Strict about the request
// forms, so that a client that drifts from them sees a 4xx with the reason.

import crypto from 'node:crypto';
import { DAY_MS, diaryDays, entryMinutes, utcDate, weekStart } from './state.mjs';
import { empty, html, invalid, json, mediaType, message } from './http.mjs';

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const DECIMAL = /^(0|[1-9][0-9]*)$/;
const SHA256_HEX = /^[0-9a-f]{64}$/;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
export const SCREENSHOT_FIELDS = [
  'local_uuid', 'contract_id', 'segment_local_uuid', 'captured_at', 'monitor_index', 'width', 'height', 'sha256',
];

const isoTime = (v) => typeof v === 'string' && ISO_MS.test(v) && !Number.isNaN(Date.parse(v));
const count = (v) => Number.isInteger(v) && v >= 0;
const blank = (v) => typeof v !== 'string' || v.trim() === '';

// Collects field errors in the service's `errors` form.
class Errors {
  constructor() {
    this.map = {};
  }
  check(ok, field, text) {
    if (!ok) (this.map[field] ??= []).push(text);
    return ok;
  }
  get any() {
    return Object.keys(this.map).length > 0;
  }
  reply(status = 422) {
    return invalid(this.map, status);
  }
}

// The JSON object body of a request, or the answer that refuses it.
function jsonObject(req, parsed) {
  if (parsed.kind === 'none') return { refusal: message(422, 'a JSON body is required') };
  if (mediaType(req) !== 'application/json') return { refusal: message(415, 'Content-Type must be application/json') };
  if (parsed.kind === 'invalid') return { refusal: message(400, `invalid JSON: ${parsed.error}`) };
  const v = parsed.value;
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return { refusal: message(422, 'the body must be a JSON object') };
  return { body: v };
}

function upsert(map, key, record, nextId) {
  const old = map.get(key);
  const stored = { ...record, id: old ? old.id : nextId(), received: (old?.received ?? 0) + 1 };
  if (old && 'discarded' in old) stored.discarded = old.discarded;
  map.set(key, stored);
  return stored;
}

export function contracts({ state }) {
  const from = weekStart(Date.now(), state.seed.weekReading);
  const to = from + 7 * DAY_MS;
  return json(
    200,
    state.seed.contracts.map((c) => {
      // A seeded week_summary stands as given; seeded as null, the key is left out.
      if (c.week_summary === null) {
        const { week_summary: _, ...rest } = c;
        return rest;
      }
      if (Object.hasOwn(c, 'week_summary')) return c;
      const used = state.bookedMinutes(c.id, from, to);
      const remaining = c.weekly_limit == null ? 0 : Math.max(0, Math.round(c.weekly_limit * 60) - used);
      return { ...c, week_summary: { used_minutes: used, remaining_minutes: remaining } };
    }),
  );
}

export const config = ({ state }) => json(200, state.seed.policy);
export const version = ({ state }) => json(200, state.seed.version);

export function workDiary({ url, state, origin }) {
  const q = url.searchParams;
  const e = new Errors();
  const contractText = q.get('contract_id') ?? '';
  const contract = DECIMAL.test(contractText) ? state.contract(Number(contractText)) : null;
  e.check(contract !== null, 'contract_id', `unknown contract_id: ${contractText}`);
  const days = diaryDays(q.get('week'), state.seed.weekReading);
  e.check(days !== null, 'week', `week must be an ISO week such as 2025-W01, got ${q.get('week')}`);
  if (e.any) return e.reply();

  const entries = state.entries(contract.id);
  const shots = [...state.screenshots.values()]
    .filter((s) => !s.discarded)
    .sort((a, b) => a.captured_at.localeCompare(b.captured_at) || a.monitor_index - b.monitor_index);
  return json(200, {
    days: days.map((dayMs) => {
      const date = utcDate(dayMs);
      const segments = entries
        .filter((x) => x.started_at.slice(0, 10) === date)
        .map((x) => ({
          id: x.id,
          local_uuid: x.local_uuid,
          time_range: { start: x.started_at, end: x.ended_at },
          duration_minutes: entryMinutes(x),
          activity_percent: x.activity?.active_percent ?? 0,
          is_manual: x.is_manual,
          is_low_activity: x.is_low_activity,
          screenshots: shots
            .filter((s) => s.segment_local_uuid === x.local_uuid)
            .map((s) => ({ id: s.id, thumb_url: `${origin}/media/screenshots/${s.id}.png`, captured_at: s.captured_at })),
        }));
      return {
        date,
        total_minutes: segments.reduce((sum, s) => sum + s.duration_minutes, 0),
        locked: state.seed.lockedDays.includes(date),
        segments,
      };
    }),
  });
}

export function startSession({ req, parsed, state, grant }) {
  const { body, refusal } = jsonObject(req, parsed);
  if (refusal) return refusal;
  const e = new Errors();
  const contract = Number.isInteger(body.contract_id) ? state.contract(body.contract_id) : null;
  e.check(contract !== null, 'contract_id', `unknown contract_id: ${JSON.stringify(body.contract_id)}`);
  e.check(!blank(body.device_id), 'device_id', 'device_id must be a non-empty text');
  e.check(isoTime(body.started_at), 'started_at', 'started_at must be ISO 8601 UTC with milliseconds');
  // The client leaves the key out rather than sending an empty task.
  if (Object.hasOwn(body, 'task_name')) e.check(!blank(body.task_name), 'task_name', 'task_name must not be blank');
  if (e.any) return e.reply();
  if (contract.funds_ok === false) return message(422, contract.block_reason ?? 'insufficient funds for this contract');

  const session = {
    session_id: `ws_${state.nextSession++}`,
    contract_id: contract.id,
    device_id: body.device_id,
    started_at: body.started_at,
    task_name: body.task_name ?? null,
    stopped_at: null,
    user_id: grant.userId,
  };
  state.sessions.set(session.session_id, session);
  return json(201, { session_id: session.session_id, server_time: new Date().toISOString() });
}

// Session ids are texts; a client that kept one in a text column sends the same text.
const sessionOf = (state, id) =>
  typeof id === 'string' || typeof id === 'number' ? state.sessions.get(String(id)) ?? null : null;

export function stopSession({ req, parsed, state }) {
  const { body, refusal } = jsonObject(req, parsed);
  if (refusal) return refusal;
  const e = new Errors();
  const session = sessionOf(state, body.session_id);
  e.check(isoTime(body.stopped_at), 'stopped_at', 'stopped_at must be ISO 8601 UTC with milliseconds');
  if (e.any) return e.reply();
  if (!session) return message(404, `unknown session_id: ${JSON.stringify(body.session_id)}`);
  session.stopped_at ??= body.stopped_at;
  return empty(204);
}

function checkSegment(e, seg, at) {
  if (!e.check(typeof seg === 'object' && seg !== null && !Array.isArray(seg), at, 'a segment must be an object')) return;
  e.check(typeof seg.local_uuid === 'string' && UUID4.test(seg.local_uuid), `${at}.local_uuid`, 'local_uuid must be a lower-case UUID version 4');
  const timesOk =
    e.check(isoTime(seg.started_at), `${at}.started_at`, 'started_at must be ISO 8601 UTC with milliseconds') &
    e.check(isoTime(seg.ended_at), `${at}.ended_at`, 'ended_at must be ISO 8601 UTC with milliseconds');
  if (e.check(count(seg.duration_seconds), `${at}.duration_seconds`, 'duration_seconds must be a whole number >= 0') && timesOk) {
    const spanMs = Date.parse(seg.ended_at) - Date.parse(seg.started_at);
    e.check(spanMs >= 0, `${at}.ended_at`, 'ended_at is before started_at');
    e.check(seg.duration_seconds === Math.floor(spanMs / 1000), `${at}.duration_seconds`, 'duration_seconds does not match started_at..ended_at');
  }
  e.check(seg.memo === null || !blank(seg.memo), `${at}.memo`, 'memo must be null or a non-blank text');
  const a = seg.activity;
  if (e.check(typeof a === 'object' && a !== null && !Array.isArray(a), `${at}.activity`, 'activity must be an object')) {
    for (const k of ['keyboard_count', 'mouse_count', 'idle_seconds']) e.check(count(a[k]), `${at}.activity.${k}`, `${k} must be a whole number >= 0`);
    e.check(count(a.active_percent) && a.active_percent <= 100, `${at}.activity.active_percent`, 'active_percent must be a whole number from 0 to 100');
  }
  e.check(typeof seg.is_manual === 'boolean', `${at}.is_manual`, 'is_manual must be a boolean');
  e.check(typeof seg.is_low_activity === 'boolean', `${at}.is_low_activity`, 'is_low_activity must be a boolean');
}

export function segmentsBatch({ req, parsed, state }) {
  const { body, refusal } = jsonObject(req, parsed);
  if (refusal) return refusal;
  const e = new Errors();
  const session = sessionOf(state, body.session_id);
  e.check(session !== null, 'session_id', `unknown session_id: ${JSON.stringify(body.session_id)}`);
  e.check(Number.isInteger(body.contract_id), 'contract_id', 'contract_id must be an integer');
  if (session && Number.isInteger(body.contract_id)) {
    e.check(session.contract_id === body.contract_id, 'contract_id', 'contract_id differs from the work session');
  }
  if (e.check(Array.isArray(body.segments) && body.segments.length > 0, 'segments', 'segments must be a non-empty list')) {
    body.segments.forEach((seg, i) => checkSegment(e, seg, `segments.${i}`));
  }
  if (e.any) return e.reply();

  for (const seg of body.segments) {
    upsert(state.segments, seg.local_uuid, { ...seg, session_id: session.session_id, contract_id: body.contract_id }, () => state.nextEntry++);
  }
  return json(200, { accepted: body.segments.map((s) => s.local_uuid) });
}

function pngSize(data) {
  if (data.length < 24 || !data.subarray(0, 8).equals(PNG_SIGNATURE) || data.toString('latin1', 12, 16) !== 'IHDR') return null;
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

// Groups the parts as the client lays them out: per screenshot its eight metadata fields
// in order, then its "files[]" part. Answers { items } or { error }.
function screenshotItems(parts) {
  const items = [];
  let p = 0;
  while (p < parts.length) {
    const i = items.length;
    const meta = {};
    for (const key of SCREENSHOT_FIELDS) {
      const part = parts[p];
      const want = `metadata[${i}][${key}]`;
      if (!part || part.name !== want) return { error: `part ${p}: expected ${want}, got ${part ? part.name : 'the end of the body'}` };
      if (part.filename !== null) return { error: `part ${p}: ${want} must be a text field` };
      meta[key] = part.data.toString('utf8');
      p++;
    }
    const file = parts[p];
    if (!file || file.name !== 'files[]') return { error: `part ${p}: expected files[] for screenshot ${i}, got ${file ? file.name : 'the end of the body'}` };
    p++;
    items.push({ meta, file });
  }
  if (items.length === 0) return { error: 'no screenshots in the batch' };
  return { items };
}

function checkScreenshot(e, state, { meta, file }, i) {
  const at = (k) => `metadata.${i}.${k}`;
  e.check(UUID4.test(meta.local_uuid), at('local_uuid'), 'local_uuid must be a lower-case UUID version 4');
  e.check(DECIMAL.test(meta.contract_id) && state.contract(Number(meta.contract_id)) !== null, at('contract_id'), `unknown contract_id: ${meta.contract_id}`);
  e.check(UUID4.test(meta.segment_local_uuid), at('segment_local_uuid'), 'segment_local_uuid must be a lower-case UUID version 4');
  e.check(isoTime(meta.captured_at), at('captured_at'), 'captured_at must be ISO 8601 UTC with milliseconds');
  for (const k of ['monitor_index', 'width', 'height']) e.check(DECIMAL.test(meta[k]), at(k), `${k} must be a decimal number`);
  e.check(SHA256_HEX.test(meta.sha256), at('sha256'), 'sha256 must be 64 lower-case hex digits');
  const f = `files.${i}`;
  e.check(file.contentType === 'image/png', f, `content type must be image/png, got ${file.contentType}`);
  e.check(file.filename === `screenshot-${meta.local_uuid}.png`, f, `file name must be screenshot-${meta.local_uuid}.png, got ${file.filename}`);
  const size = pngSize(file.data);
  if (e.check(size !== null, f, 'file is not a PNG image')) {
    e.check(String(size.width) === meta.width && String(size.height) === meta.height, f,
      `PNG is ${size.width}x${size.height}, metadata says ${meta.width}x${meta.height}`);
  }
  e.check(crypto.createHash('sha256').update(file.data).digest('hex') === meta.sha256, f, 'SHA-256 of the file differs from metadata sha256');
}

export function screenshotsBatch({ parsed, state }) {
  if (parsed.kind === 'invalid' && parsed.of === 'multipart') return message(400, `malformed multipart body: ${parsed.error}`);
  if (parsed.kind !== 'multipart') return message(415, 'the screenshot batch must be multipart/form-data');
  const { items, error } = screenshotItems(parsed.parts);
  if (error) return invalid({ body: [error] });
  const e = new Errors();
  items.forEach((item, i) => checkScreenshot(e, state, item, i));
  const uuids = items.map((x) => x.meta.local_uuid);
  e.check(new Set(uuids).size === uuids.length, 'metadata', 'a local_uuid appears twice in the batch');
  if (e.any) return e.reply();

  const map = {};
  for (const [position, { meta, file }] of items.entries()) {
    if (state.seed.screenshotMapSkip.includes(position)) continue;
    const stored = upsert(state.screenshots, meta.local_uuid, {
      local_uuid: meta.local_uuid,
      contract_id: Number(meta.contract_id),
      segment_local_uuid: meta.segment_local_uuid,
      captured_at: meta.captured_at,
      monitor_index: Number(meta.monitor_index),
      width: Number(meta.width),
      height: Number(meta.height),
      sha256: meta.sha256,
      size: file.data.length,
      filename: file.filename,
      discarded: false,
      png: file.data,
    }, () => state.nextScreenshot++);
    map[meta.local_uuid] = stored.id;
  }
  return json(200, { map });
}

export function discardScreenshot({ params, state }) {
  const shot = [...state.screenshots.values()].find((s) => s.id === Number(params[0]));
  if (!shot) return message(404, `unknown screenshot ${params[0]}`);
  shot.discarded = true;
  return empty(204);
}

export function manualTime({ req, parsed, state }) {
  const { body, refusal } = jsonObject(req, parsed);
  if (refusal) return refusal;
  const e = new Errors();
  const contract = Number.isInteger(body.contract_id) ? state.contract(body.contract_id) : null;
  e.check(contract !== null, 'contract_id', `unknown contract_id: ${JSON.stringify(body.contract_id)}`);
  e.check(typeof body.local_uuid === 'string' && UUID4.test(body.local_uuid), 'local_uuid', 'local_uuid must be a lower-case UUID version 4');
  const timesOk =
    e.check(isoTime(body.started_at), 'started_at', 'started_at must be ISO 8601 UTC with milliseconds') &
    e.check(isoTime(body.ended_at), 'ended_at', 'ended_at must be ISO 8601 UTC with milliseconds');
  if (e.check(Number.isInteger(body.duration_seconds) && body.duration_seconds > 0, 'duration_seconds', 'duration_seconds must be a whole number > 0') && timesOk) {
    e.check(body.duration_seconds * 1000 === Date.parse(body.ended_at) - Date.parse(body.started_at), 'duration_seconds', 'duration_seconds does not match started_at..ended_at');
  }
  e.check(!blank(body.reason), 'reason', 'reason must be a non-blank text');
  if (e.any) return e.reply();
  if (contract.allow_manual_time !== true) return message(422, 'manual time is not allowed on this contract');

  const stored = upsert(state.manual, body.local_uuid, {
    contract_id: contract.id,
    local_uuid: body.local_uuid,
    started_at: body.started_at,
    ended_at: body.ended_at,
    duration_seconds: body.duration_seconds,
    reason: body.reason,
    is_manual: true,
    is_low_activity: false,
  }, () => state.nextEntry++);
  return json(201, { id: stored.id, local_uuid: stored.local_uuid });
}

// Thumbnails are plain image addresses (an <img> sends no bearer token).
export function screenshotImage({ params, state }) {
  const shot = [...state.screenshots.values()].find((s) => s.id === Number(params[0]));
  if (!shot || shot.discarded) return message(404, 'no such screenshot');
  return { status: 200, headers: { 'content-type': 'image/png' }, body: shot.png };
}

// The service's web pages that the client opens in the browser.
export const webPage = (title) => () => html(200, title, 'Velmor (fake service)');
