// Tests of the fake service, against the real server on a loopback port.
// Run: node --test tests/fake-service/

import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startFakeService, API_PREFIX } from './server.mjs';
import { s256Challenge } from './oauth.mjs';
import { diaryDays, utcDate, weekStart } from './state.mjs';

const CLIENT_ID = 'velmor-tracker-desktop';
const HERE = path.dirname(fileURLToPath(import.meta.url));

let service;
let base;
before(async () => {
  service = await startFakeService();
  base = service.origin;
});
after(() => service.close());
beforeEach(() => fetch(`${base}/__control/reset`, { method: 'POST' }));

// ---- helpers ---------------------------------------------------------------------------

const control = (p, body, method = 'POST') =>
  fetch(`${base}/__control/${p}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

const requests = async (query = '') => (await fetch(`${base}/__control/requests${query}`)).json();

function form(pairs) {
  return fetch(`${base}/oauth/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(pairs).toString(),
  });
}

function newVerifier() {
  return crypto.randomBytes(32).toString('base64url');
}

function authorizeUrl(over = {}) {
  const redirectPort = over.redirectPort ?? 41234;
  const params = {
    client_id: CLIENT_ID,
    redirect_uri: `http://127.0.0.1:${redirectPort}/callback`,
    response_type: 'code',
    state: 'b6f1a5a2-3c1e-4c55-9f0b-8f0a1c2d3e4f',
    code_challenge: s256Challenge(over.verifier ?? newVerifier()),
    code_challenge_method: 'S256',
    scope: 'tracker:read tracker:write',
    ...over.params,
  };
  const u = new URL(`${base}/oauth/authorize`);
  for (const [k, v] of Object.entries(params)) if (v !== undefined) u.searchParams.append(k, v);
  return u.href;
}

// Runs the browser part of sign-in and answers the redirect's query.
async function authorizeRedirect(over) {
  const res = await fetch(authorizeUrl(over), { redirect: 'manual' });
  assert.equal(res.status, 302);
  return new URL(res.headers.get('location'));
}

async function signIn() {
  const verifier = newVerifier();
  const back = await authorizeRedirect({ verifier });
  const res = await form({
    grant_type: 'authorization_code',
    client_id: CLIENT_ID,
    code: back.searchParams.get('code'),
    code_verifier: verifier,
    redirect_uri: 'http://127.0.0.1:41234/callback',
  });
  assert.equal(res.status, 200);
  return res.json();
}

async function call(token, method, p, body) {
  const headers = { accept: 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  let payload;
  if (body instanceof FormData) payload = body;
  else if (body !== undefined) {
    headers['content-type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  const res = await fetch(`${base}${API_PREFIX}${p}`, { method, headers, body: payload });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
// A real RGBA PNG; `seed` varies the pixels so that images differ.
function makePng(width, height, seed = 0) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let i = 0; i < rows.length; i++) rows[i] = i % (width * 4 + 1) === 0 ? 0 : (i * 7 + seed) & 0xff;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const iso = (ms) => new Date(ms).toISOString();

function segmentPayload(over = {}) {
  const ended = over.endedMs ?? Date.now();
  const span = 600_000;
  return {
    local_uuid: crypto.randomUUID(),
    started_at: iso(ended - span),
    ended_at: iso(ended),
    duration_seconds: span / 1000,
    memo: null,
    activity: { keyboard_count: 120, mouse_count: 300, active_percent: 64, idle_seconds: 40 },
    is_manual: false,
    is_low_activity: false,
    ...over.fields,
  };
}

// The screenshot batch as the page's form encoder builds it.
function screenshotForm(rows) {
  const fd = new FormData();
  rows.forEach((r, i) => {
    for (const k of ['local_uuid', 'contract_id', 'segment_local_uuid', 'captured_at', 'monitor_index', 'width', 'height', 'sha256']) {
      fd.append(`metadata[${i}][${k}]`, String(r[k]));
    }
    fd.append('files[]', new Blob([r.png], { type: 'image/png' }), `screenshot-${r.local_uuid}.png`);
  });
  return fd;
}

function screenshotRow(segment, monitor = 0, over = {}) {
  const png = over.png ?? makePng(8, 6, monitor);
  return {
    local_uuid: crypto.randomUUID(),
    contract_id: 101,
    segment_local_uuid: segment.local_uuid,
    captured_at: segment.ended_at,
    monitor_index: monitor,
    width: 8,
    height: 6,
    sha256: crypto.createHash('sha256').update(png).digest('hex'),
    png,
    ...over,
  };
}

async function startSession(token, contractId = 101) {
  const res = await call(token, 'POST', '/sessions/start', {
    contract_id: contractId,
    device_id: 'dev-1',
    started_at: iso(Date.now()),
  });
  assert.equal(res.status, 201, JSON.stringify(res.body));
  return res.body.session_id;
}

// ---- sign-in ---------------------------------------------------------------------------

describe('PKCE', () => {
  test('S256 of the RFC 7636 Appendix B verifier is its challenge', () => {
    assert.equal(s256Challenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'), 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  test('the token endpoint accepts the Appendix B pair and refuses its neighbours', async () => {
    for (const [name, verifier, status] of [
      ['matching verifier', 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk', 200],
      ['one character changed', 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXl', 400],
      ['the challenge sent as verifier (plain)', 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM', 400],
      ['a verifier shorter than 43', 'dBjftJeZ4CVP', 400],
    ]) {
      const back = await authorizeRedirect({ params: { code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM' } });
      const res = await form({
        grant_type: 'authorization_code',
        client_id: CLIENT_ID,
        code: back.searchParams.get('code'),
        code_verifier: verifier,
        redirect_uri: 'http://127.0.0.1:41234/callback',
      });
      assert.equal(res.status, status, name);
      if (status === 400) assert.equal((await res.json()).error, 'invalid_grant', name);
    }
  });
});

describe('authorize', () => {
  test('approves and redirects to the loopback callback with code and the same state', async () => {
    const back = await authorizeRedirect({ redirectPort: 50505, params: { state: 'st/ate+1 ü' } });
    assert.equal(back.origin, 'http://127.0.0.1:50505');
    assert.equal(back.pathname, '/callback');
    assert.match(back.searchParams.get('code'), /^[A-Za-z0-9_-]{43}$/);
    assert.equal(back.searchParams.get('state'), 'st/ate+1 ü');
    assert.equal(back.searchParams.get('error'), null);
    const [logged] = await requests('?path=/oauth/authorize');
    assert.equal(logged.query.client_id, CLIENT_ID);
    assert.equal(logged.status, 302);
  });

  test('the deny switch redirects with error=access_denied and the state', async () => {
    await control('state', { authorize: 'deny' });
    const back = await authorizeRedirect({ params: { state: 'abc' } });
    assert.equal(back.searchParams.get('error'), 'access_denied');
    assert.equal(back.searchParams.get('state'), 'abc');
    assert.equal(back.searchParams.get('code'), null);
  });

  test('the stale switch redirects with a code and a state of another attempt', async () => {
    await control('state', { authorize: 'stale' });
    const back = await authorizeRedirect({ params: { state: 'abc' } });
    assert.notEqual(back.searchParams.get('state'), 'abc');
    assert.equal(back.searchParams.get('state').length, 36);
    assert.equal(back.searchParams.get('code').length, 43);
    assert.equal(back.searchParams.get('error'), null);
  });

  test('bad requests with a trusted redirect come back as errors on the redirect', async () => {
    for (const [name, params, error] of [
      ['plain method', { code_challenge_method: 'plain' }, 'invalid_request'],
      ['no method', { code_challenge_method: undefined }, 'invalid_request'],
      ['no challenge', { code_challenge: undefined }, 'invalid_request'],
      ['token response type', { response_type: 'token' }, 'unsupported_response_type'],
      ['no state', { state: undefined }, 'invalid_request'],
    ]) {
      const back = await authorizeRedirect({ params });
      assert.equal(back.searchParams.get('error'), error, name);
      assert.equal(back.searchParams.get('code'), null, name);
    }
  });

  test('an unknown client or a redirect that is not the IPv4 loopback callback is never redirected to', async () => {
    for (const [name, params] of [
      ['unknown client', { client_id: 'someone-else' }],
      ['localhost', { redirect_uri: 'http://localhost:41234/callback' }],
      ['https', { redirect_uri: 'https://127.0.0.1:41234/callback' }],
      ['other path', { redirect_uri: 'http://127.0.0.1:41234/evil' }],
      ['no port', { redirect_uri: 'http://127.0.0.1/callback' }],
      ['port out of range', { redirect_uri: 'http://127.0.0.1:70000/callback' }],
      ['foreign host', { redirect_uri: 'http://evil.example:41234/callback' }],
    ]) {
      const res = await fetch(authorizeUrl({ params }), { redirect: 'manual' });
      assert.equal(res.status, 400, name);
      assert.equal(res.headers.get('location'), null, name);
    }
  });
});

describe('token endpoint', () => {
  test('a code exchange answers the token record with the user', async () => {
    const answer = await signIn();
    assert.deepEqual(Object.keys(answer), ['access_token', 'refresh_token', 'expires_in', 'token_type', 'scope', 'user']);
    assert.equal(answer.token_type, 'Bearer');
    assert.equal(answer.expires_in, 3600);
    assert.equal(answer.scope, 'tracker:read tracker:write');
    assert.deepEqual(answer.user, { id: 1, name: 'سارة أحمد', email: 'sara@example.test' });
    const [logged] = await requests('?path=/oauth/token');
    assert.deepEqual(logged.body.pairs.map(([k]) => k), ['grant_type', 'client_id', 'code', 'code_verifier', 'redirect_uri']);
  });

  test('refused code exchanges answer 400 invalid_grant (401 invalid_client for a stranger)', async () => {
    const cases = [
      ['redirect_uri with another port', { redirect_uri: 'http://127.0.0.1:41235/callback' }, 400, 'invalid_grant'],
      ['unknown code', { code: 'nope' }, 400, 'invalid_grant'],
      ['other client', { client_id: 'intruder' }, 401, 'invalid_client'],
      ['no verifier', { code_verifier: undefined }, 400, 'invalid_request'],
      ['unknown grant type', { grant_type: 'password' }, 400, 'unsupported_grant_type'],
    ];
    for (const [name, over, status, error] of cases) {
      const verifier = newVerifier();
      const back = await authorizeRedirect({ verifier });
      const pairs = {
        grant_type: 'authorization_code',
        client_id: CLIENT_ID,
        code: back.searchParams.get('code'),
        code_verifier: verifier,
        redirect_uri: 'http://127.0.0.1:41234/callback',
        ...over,
      };
      for (const k of Object.keys(pairs)) if (pairs[k] === undefined) delete pairs[k];
      const res = await form(pairs);
      assert.equal(res.status, status, name);
      assert.equal((await res.json()).error, error, name);
    }
  });

  test('a code is good once, and not as JSON', async () => {
    const verifier = newVerifier();
    const back = await authorizeRedirect({ verifier });
    const pairs = {
      grant_type: 'authorization_code',
      client_id: CLIENT_ID,
      code: back.searchParams.get('code'),
      code_verifier: verifier,
      redirect_uri: 'http://127.0.0.1:41234/callback',
    };
    const asJson = await fetch(`${base}/oauth/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(pairs),
    });
    assert.equal(asJson.status, 400);
    assert.equal((await form(pairs)).status, 200);
    const again = await form(pairs);
    assert.equal(again.status, 400);
    assert.equal((await again.json()).error, 'invalid_grant');
  });

  test('refresh rotates the refresh token and keeps the user and scope', async () => {
    const first = await signIn();
    const res = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: first.refresh_token });
    assert.equal(res.status, 200);
    const second = await res.json();
    assert.notEqual(second.access_token, first.access_token);
    assert.notEqual(second.refresh_token, first.refresh_token);
    assert.deepEqual(second.user, first.user);
    assert.equal(second.scope, first.scope);
    const reused = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: first.refresh_token });
    assert.equal(reused.status, 400);
    assert.equal((await reused.json()).error, 'invalid_grant');
  });

  test('the token answer can be trimmed and changed for client edge cases', async () => {
    await control('state', { tokenAnswer: { refresh_token: null, scope: null, expires_in: 9.5e15 } });
    const answer = await signIn();
    assert.deepEqual(Object.keys(answer), ['access_token', 'expires_in', 'token_type', 'user']);
    assert.equal(answer.expires_in, 9.5e15);
  });
});

describe('bearer tokens', () => {
  test('the API answers 401 without, with an unknown and with an expired token', async () => {
    const { access_token: token } = await signIn();
    assert.equal((await call(token, 'GET', '/contracts')).status, 200);
    assert.equal((await call(null, 'GET', '/contracts')).status, 401);
    assert.equal((await call('at_forged', 'GET', '/config')).status, 401);
    const lower = await fetch(`${base}${API_PREFIX}/version`, { headers: { authorization: `bearer ${token}` } });
    assert.equal(lower.status, 200, 'the scheme name is case-insensitive');
    await control('expire-tokens');
    const expired = await call(token, 'GET', '/contracts');
    assert.equal(expired.status, 401);
    assert.equal(expired.body.message, 'Unauthenticated.');
  });

  test('after expiry a refresh gives a working token; with refresh revoked it is refused', async () => {
    const first = await signIn();
    await control('expire-tokens');
    const renewed = await (await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: first.refresh_token })).json();
    assert.equal((await call(renewed.access_token, 'GET', '/contracts')).status, 200);
    await control('expire-tokens', { refresh: true });
    const refused = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: renewed.refresh_token });
    assert.equal(refused.status, 400);
  });

  test('sign-out revokes the bearer (even expired) and the refresh token', async () => {
    const session = await signIn();
    await control('expire-tokens');
    const res = await fetch(`${base}${API_PREFIX}/auth/logout`, {
      method: 'POST',
      headers: { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ client_id: CLIENT_ID, refresh_token: session.refresh_token }),
    });
    assert.equal(res.status, 204);
    const refresh = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: session.refresh_token });
    assert.equal(refresh.status, 400);
    const [logged] = await requests('?path=/api/tracker/v2/auth/logout');
    assert.equal(logged.body.raw, `{"client_id":"${CLIENT_ID}","refresh_token":"${session.refresh_token}"}`);
  });
});

// ---- tracker API -------------------------------------------------------------------------

describe('tracker API', () => {
  let token;
  beforeEach(async () => {
    token = (await signIn()).access_token;
  });

  test('contracts, policy and version answer their records; seeded state replaces them', async () => {
    const contracts = (await call(token, 'GET', '/contracts')).body;
    assert.deepEqual(contracts.map((c) => c.id), [101, 102]);
    assert.deepEqual(contracts[0].week_summary, { used_minutes: 0, remaining_minutes: 2400 });
    assert.equal((await call(token, 'GET', '/config')).body.screenshot_interval_minutes, 10);
    assert.equal((await call(token, 'GET', '/version')).body.latest_version, '1.1.0');

    const seeded = await control('state', {
      contracts: [{ id: 7, project_title: 'x', client_name: 'y', status: 'paused', hourly_rate: 1, weekly_limit: null, allow_manual_time: false, funds_ok: false, block_reason: 'no funds' }],
      policy: { capture_all_monitors: true },
    });
    assert.equal(seeded.status, 200);
    assert.deepEqual((await call(token, 'GET', '/config')).body, { capture_all_monitors: true });
    assert.deepEqual((await call(token, 'GET', '/contracts')).body.map((c) => c.id), [7]);
    await control('state', { contracts: [{ id: 8, week_summary: null }, { id: 9, week_summary: { used_minutes: 5 } }] });
    assert.deepEqual((await call(token, 'GET', '/contracts')).body, [{ id: 8 }, { id: 9, week_summary: { used_minutes: 5 } }]);
    assert.equal((await control('state', { nonsense: 1 })).status, 400);
  });

  test('work sessions: start answers a text id, a blocked contract and a blank task are refused', async () => {
    const start = await call(token, 'POST', '/sessions/start', {
      contract_id: 101, device_id: 'dev-1', started_at: iso(Date.now()), task_name: 'واجهة الدفع',
    });
    assert.equal(start.status, 201);
    assert.equal(typeof start.body.session_id, 'string');
    assert.match(start.body.server_time, /Z$/);

    await control('state', { contracts: [{ id: 5, funds_ok: false, block_reason: 'رصيد غير كافٍ' }] });
    const blocked = await call(token, 'POST', '/sessions/start', { contract_id: 5, device_id: 'd', started_at: iso(Date.now()) });
    assert.equal(blocked.status, 422);
    assert.equal(blocked.body.message, 'رصيد غير كافٍ');
    const blankTask = await call(token, 'POST', '/sessions/start', { contract_id: 5, device_id: 'd', started_at: iso(Date.now()), task_name: '  ' });
    assert.equal(blankTask.status, 422);
    assert.deepEqual(Object.keys(blankTask.body.errors), ['task_name']);

    const stop = await call(token, 'POST', '/sessions/stop', { session_id: start.body.session_id, stopped_at: iso(Date.now()) });
    assert.equal(stop.status, 204);
    assert.equal((await call(token, 'POST', '/sessions/stop', { session_id: 'ws_999', stopped_at: iso(Date.now()) })).status, 404);
  });

  test('a segment sent twice is one record with one id', async () => {
    const sessionId = await startSession(token);
    const seg = segmentPayload({ fields: { memo: 'مراجعة' } });
    const body = { session_id: sessionId, contract_id: 101, segments: [seg] };
    assert.equal((await call(token, 'POST', '/segments/batch', body)).status, 200);
    assert.equal((await call(token, 'POST', '/segments/batch', body)).status, 200);
    const { segments } = await (await fetch(`${base}/__control/state`)).json();
    assert.equal(segments.length, 1);
    assert.equal(segments[0].received, 2);
    assert.equal(segments[0].memo, 'مراجعة');
    const contracts = (await call(token, 'GET', '/contracts')).body;
    assert.equal(contracts[0].week_summary.used_minutes, 10);
  });

  test('segment batches that drift from the record are refused field by field', async () => {
    const sessionId = await startSession(token);
    const good = segmentPayload();
    for (const [name, body, field] of [
      ['unknown session', { session_id: 'ws_77', contract_id: 101, segments: [good] }, 'session_id'],
      ['other contract', { session_id: sessionId, contract_id: 102, segments: [good] }, 'contract_id'],
      ['empty list', { session_id: sessionId, contract_id: 101, segments: [] }, 'segments'],
      ['upper-case uuid', { session_id: sessionId, contract_id: 101, segments: [{ ...good, local_uuid: good.local_uuid.toUpperCase() }] }, 'segments.0.local_uuid'],
      ['time without milliseconds', { session_id: sessionId, contract_id: 101, segments: [{ ...good, ended_at: good.ended_at.replace(/\.\d{3}Z$/, 'Z') }] }, 'segments.0.ended_at'],
      ['duration off by one', { session_id: sessionId, contract_id: 101, segments: [{ ...good, duration_seconds: 601 }] }, 'segments.0.duration_seconds'],
      ['blank memo', { session_id: sessionId, contract_id: 101, segments: [{ ...good, memo: ' ' }] }, 'segments.0.memo'],
      ['percent above 100', { session_id: sessionId, contract_id: 101, segments: [{ ...good, activity: { ...good.activity, active_percent: 101 } }] }, 'segments.0.activity.active_percent'],
      ['flag as number', { session_id: sessionId, contract_id: 101, segments: [{ ...good, is_manual: 0 }] }, 'segments.0.is_manual'],
    ]) {
      const res = await call(token, 'POST', '/segments/batch', body);
      assert.equal(res.status, 422, name);
      assert.ok(Object.keys(res.body.errors).includes(field), `${name}: ${JSON.stringify(res.body.errors)}`);
      assert.equal(res.body.message, res.body.errors[Object.keys(res.body.errors)[0]][0], name);
    }
    const wrongType = await fetch(`${base}${API_PREFIX}/segments/batch`, {
      method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'text/plain' }, body: '{}',
    });
    assert.equal(wrongType.status, 415);
  });

  test('a screenshot batch from a real form encoder is parsed, checked and mapped', async () => {
    const sessionId = await startSession(token);
    const seg = segmentPayload();
    await call(token, 'POST', '/segments/batch', { session_id: sessionId, contract_id: 101, segments: [seg] });
    const rows = [screenshotRow(seg, 0), screenshotRow(seg, 1, { png: makePng(8, 6, 99) })];
    const res = await call(token, 'POST', '/screenshots/batch', screenshotForm(rows));
    assert.equal(res.status, 200, JSON.stringify(res.body));
    assert.deepEqual(Object.keys(res.body.map), rows.map((r) => r.local_uuid));
    const ids = Object.values(res.body.map);
    assert.ok(ids.every(Number.isInteger) && ids[0] !== ids[1]);

    // Sent again (a re-upload after a lost answer): the same ids, still one record each.
    const again = await call(token, 'POST', '/screenshots/batch', screenshotForm(rows));
    assert.deepEqual(again.body.map, res.body.map);
    const { screenshots } = await (await fetch(`${base}/__control/state`)).json();
    assert.equal(screenshots.length, 2);
    assert.deepEqual(screenshots.map((s) => [s.received, s.size]), [[2, rows[0].png.length], [2, rows[1].png.length]]);
    assert.equal(screenshots[1].sha256, rows[1].sha256);

    const [logged] = await requests('?path=/api/tracker/v2/screenshots/batch');
    assert.deepEqual(logged.body.parts.map((p) => p.name).slice(0, 9), [
      'metadata[0][local_uuid]', 'metadata[0][contract_id]', 'metadata[0][segment_local_uuid]', 'metadata[0][captured_at]',
      'metadata[0][monitor_index]', 'metadata[0][width]', 'metadata[0][height]', 'metadata[0][sha256]', 'files[]',
    ]);
    assert.equal(logged.body.parts[8].sha256, rows[0].sha256);
    assert.equal(logged.body.parts[1].value, '101');
  });

  test('screenshotMapSkip: the skipped positions are neither stored nor named', async () => {
    const sessionId = await startSession(token);
    const seg = segmentPayload();
    await call(token, 'POST', '/segments/batch', { session_id: sessionId, contract_id: 101, segments: [seg] });
    const rows = [screenshotRow(seg, 0), screenshotRow(seg, 1, { png: makePng(8, 6, 99) })];
    await control('state', { screenshotMapSkip: [1] });
    const res = await call(token, 'POST', '/screenshots/batch', screenshotForm(rows));
    assert.equal(res.status, 200);
    assert.deepEqual(Object.keys(res.body.map), [rows[0].local_uuid]);
    const { screenshots } = await (await fetch(`${base}/__control/state`)).json();
    assert.deepEqual(screenshots.map((x) => x.local_uuid), [rows[0].local_uuid]);
  });

  test('screenshot batches that drift from the layout are refused', async () => {
    const seg = segmentPayload();
    const row = () => screenshotRow(seg);
    const cases = [
      ['sha256 of other bytes', () => screenshotForm([{ ...row(), sha256: 'a'.repeat(64) }]), /SHA-256/],
      ['size differs from the PNG', () => screenshotForm([{ ...row(), width: 9 }]), /8x6/],
      ['not a PNG', () => { const r = row(); r.png = Buffer.from('GIF89a......................'); r.sha256 = crypto.createHash('sha256').update(r.png).digest('hex'); return screenshotForm([r]); }, /not a PNG/],
      ['file before its fields', () => {
        const r = row(); const fd = new FormData();
        fd.append('files[]', new Blob([r.png], { type: 'image/png' }), `screenshot-${r.local_uuid}.png`);
        return fd;
      }, /expected metadata\[0\]\[local_uuid\]/],
      ['fields out of order', () => {
        const r = row(); const fd = new FormData();
        for (const k of ['contract_id', 'local_uuid']) fd.append(`metadata[0][${k}]`, String(r[k]));
        return fd;
      }, /expected metadata\[0\]\[local_uuid\]/],
      ['wrong file name', () => { const fd = new FormData(); const r = row();
        for (const k of ['local_uuid', 'contract_id', 'segment_local_uuid', 'captured_at', 'monitor_index', 'width', 'height', 'sha256']) fd.append(`metadata[0][${k}]`, String(r[k]));
        fd.append('files[]', new Blob([r.png], { type: 'image/png' }), 'shot.png');
        return fd; }, /file name/],
      ['one uuid twice', () => { const r = row(); return screenshotForm([r, r]); }, /twice/],
      ['unknown contract', () => screenshotForm([{ ...row(), contract_id: 555 }]), /contract_id/],
    ];
    for (const [name, build, pattern] of cases) {
      const res = await call(token, 'POST', '/screenshots/batch', build());
      assert.equal(res.status, 422, name);
      assert.match(res.body.message, pattern, name);
    }
    const json = await call(token, 'POST', '/screenshots/batch', { metadata: [] });
    assert.equal(json.status, 415);
  });

  test('the hours log shows segments, screenshots and manual time on the Saturday-to-Friday days of the week key', async () => {
    const sessionId = await startSession(token);
    // Wednesday 8 January 2025, 10:00 UTC: in the week of Saturday 4 January (2025-W01).
    const seg = segmentPayload({ endedMs: Date.UTC(2025, 0, 8, 10, 0, 0, 0), fields: { is_low_activity: true, activity: { keyboard_count: 1, mouse_count: 2, active_percent: 12, idle_seconds: 500 } } });
    await call(token, 'POST', '/segments/batch', { session_id: sessionId, contract_id: 101, segments: [seg] });
    const rows = [screenshotRow(seg, 0), screenshotRow(seg, 1)];
    const { body: { map } } = await call(token, 'POST', '/screenshots/batch', screenshotForm(rows));
    const manual = {
      contract_id: 101, local_uuid: crypto.randomUUID(), started_at: iso(Date.UTC(2025, 0, 4, 8)),
      ended_at: iso(Date.UTC(2025, 0, 4, 8, 30)), duration_seconds: 1800, reason: 'اجتماع',
    };
    assert.equal((await call(token, 'POST', '/manual', manual)).status, 201);
    await control('state', { lockedDays: ['2025-01-04'] });

    const diary = (await call(token, 'GET', '/work-diary?contract_id=101&week=2025-W01')).body;
    assert.deepEqual(diary.days.map((d) => d.date), ['2025-01-04', '2025-01-05', '2025-01-06', '2025-01-07', '2025-01-08', '2025-01-09', '2025-01-10']);
    const [saturday, , , , wednesday] = diary.days;
    assert.deepEqual([saturday.locked, saturday.total_minutes, saturday.segments[0].is_manual], [true, 30, true]);
    const s = wednesday.segments[0];
    assert.deepEqual(
      [s.local_uuid, s.duration_minutes, s.activity_percent, s.is_low_activity, s.time_range],
      [seg.local_uuid, 10, 12, true, { start: seg.started_at, end: seg.ended_at }],
    );
    assert.deepEqual(s.screenshots.map((x) => x.id), Object.values(map));
    const image = await fetch(s.screenshots[0].thumb_url);
    assert.equal(image.headers.get('content-type'), 'image/png');
    assert.ok(Buffer.from(await image.arrayBuffer()).equals(rows[0].png));

    // Discarding takes the screenshot out of the log; an unknown id is 404.
    const discard = await fetch(`${base}${API_PREFIX}/screenshots/${map[rows[0].local_uuid]}/discard`, {
      method: 'PATCH', headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(discard.status, 204);
    const after = (await call(token, 'GET', '/work-diary?contract_id=101&week=2025-W01')).body;
    assert.deepEqual(after.days[4].segments[0].screenshots.map((x) => x.id), [map[rows[1].local_uuid]]);
    assert.equal((await call(token, 'PATCH', '/screenshots/424242/discard')).status, 404);

    for (const q of ['contract_id=101&week=2021-W53', 'contract_id=101&week=2025-1', 'contract_id=999&week=2025-W01', 'week=2025-W01']) {
      assert.equal((await call(token, 'GET', `/work-diary?${q}`)).status, 422, q);
    }

    // Switched to the ISO reading, the same key names Monday 30 December to Sunday 5 January,
    // and the Wednesday's segment is in the next week's answer.
    await control('state', { weekReading: 'iso' });
    const isoWeek = (await call(token, 'GET', '/work-diary?contract_id=101&week=2025-W01')).body;
    assert.deepEqual([isoWeek.days[0].date, isoWeek.days[6].date, isoWeek.days[5].total_minutes], ['2024-12-30', '2025-01-05', 30]);
    const next = (await call(token, 'GET', '/work-diary?contract_id=101&week=2025-W02')).body;
    assert.deepEqual([next.days[0].date, next.days[2].segments[0].local_uuid], ['2025-01-06', seg.local_uuid]);
    assert.equal((await control('state', { weekReading: 'sunday' })).status, 400);
  });

  test('manual time: refused where the contract forbids it or the entry does not add up, idempotent otherwise', async () => {
    const entry = (over) => ({
      contract_id: 101, local_uuid: crypto.randomUUID(), started_at: iso(Date.UTC(2025, 0, 6, 9)),
      ended_at: iso(Date.UTC(2025, 0, 6, 9, 15)), duration_seconds: 900, reason: 'مراجعة', ...over,
    });
    for (const [name, over, status] of [
      ['not allowed on the contract', { contract_id: 102 }, 422],
      ['blank reason', { reason: '   ' }, 422],
      ['duration does not match', { duration_seconds: 960 }, 422],
      ['unknown contract', { contract_id: 3 }, 422],
    ]) {
      assert.equal((await call(token, 'POST', '/manual', entry(over))).status, status, name);
    }
    const e = entry();
    const first = await call(token, 'POST', '/manual', e);
    const second = await call(token, 'POST', '/manual', e);
    assert.equal(first.status, 201);
    assert.deepEqual(second.body, first.body);
  });

  test('session ids are compared as text, as a client that queued them sends them back', async () => {
    const sessionId = await startSession(token);
    const seg = segmentPayload();
    const res = await call(token, 'POST', '/segments/batch', { session_id: String(sessionId), contract_id: 101, segments: [seg] });
    assert.equal(res.status, 200);
  });
});

describe('control', () => {
  test('faults: status for a count on a path prefix, then normal service', async () => {
    const { access_token: token } = await signIn();
    await control('faults', { status: 500, paths: [`${API_PREFIX}/contracts`], count: 2, body: '' });
    assert.equal((await call(token, 'GET', '/config')).status, 200, 'other paths untouched');
    assert.equal((await call(token, 'GET', '/contracts')).status, 500);
    assert.equal((await call(token, 'GET', '/contracts')).status, 500);
    assert.equal((await call(token, 'GET', '/contracts')).status, 200);
    assert.deepEqual(await (await fetch(`${base}/__control/faults`)).json(), []);
  });

  test('faults: 401 on the API, 500 with a body on the token endpoint, slow and down', async () => {
    const { access_token: token, refresh_token: refresh } = await signIn();
    await control('faults', [
      { status: 401, paths: [`${API_PREFIX}/`], count: 1 },
      { status: 500, paths: ['/oauth/token'], count: 1, body: 'maintenance' },
    ]);
    assert.equal((await call(token, 'GET', '/version')).status, 401);
    const tokenRes = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: refresh });
    assert.deepEqual([tokenRes.status, await tokenRes.text()], [500, 'maintenance']);

    await control('faults', { slowMs: 300, paths: [`${API_PREFIX}/version`], count: 1 });
    const t0 = Date.now();
    assert.equal((await call(token, 'GET', '/version')).status, 200);
    assert.ok(Date.now() - t0 >= 290);

    await control('faults', { down: true, count: 1 });
    await assert.rejects(fetch(`${base}${API_PREFIX}/version`));
    assert.equal((await call(token, 'GET', '/version')).status, 200);
    const dropped = (await requests()).at(-2);
    assert.equal(dropped.status, null);

    assert.equal((await control('faults', { status: 'x' })).status, 400);
    assert.equal((await control('faults', { paths: ['/'] })).status, 400);
  });

  test('faults: a hang holds the request unanswered until reset; a text body with its own type', async () => {
    const { access_token: token } = await signIn();
    await control('faults', { hang: true, paths: [`${API_PREFIX}/segments/batch`], count: 1 });
    const held = fetch(`${base}${API_PREFIX}/segments/batch`, { method: 'POST', headers: { authorization: `Bearer ${token}` } });
    const outcome = await Promise.race([held.then(() => 'answered', () => 'cut'), new Promise((r) => setTimeout(() => r('waiting'), 300))]);
    assert.equal(outcome, 'waiting');
    assert.equal((await call(token, 'GET', '/version')).status, 200, 'other requests are answered meanwhile');
    await control('reset');
    await assert.rejects(held);

    await control('faults', { status: 200, body: '<html>Sign in to the Wi-Fi</html>', contentType: 'text/html' });
    const portal = await fetch(`${base}${API_PREFIX}/version`);
    assert.deepEqual([portal.status, portal.headers.get('content-type'), await portal.text()], [200, 'text/html', '<html>Sign in to the Wi-Fi</html>']);
  });

  test('CORS preflights are answered without a token and are not faulted', async () => {
    await control('faults', { status: 500 });
    const res = await fetch(`${base}${API_PREFIX}/screenshots/batch`, {
      method: 'OPTIONS',
      headers: { origin: 'velmor://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'velmor://localhost');
    assert.equal(res.headers.get('access-control-allow-headers'), 'authorization');
  });

  test('the request log filters by path, method and sequence; reset clears log and state', async () => {
    const { access_token: token } = await signIn();
    await call(token, 'GET', '/contracts');
    await call(token, 'GET', '/config?x=1');
    const all = await requests();
    assert.deepEqual(all.map((r) => `${r.method} ${r.path}`), [
      'GET /oauth/authorize', 'POST /oauth/token', `GET ${API_PREFIX}/contracts`, `GET ${API_PREFIX}/config`,
    ]);
    assert.equal(all[3].headers.authorization, `Bearer ${token}`);
    assert.deepEqual(all[3].query, { x: '1' });
    assert.equal((await requests(`?since=${all[2].seq}`)).length, 1);
    assert.equal((await requests('?method=post')).length, 1);

    await control('reset');
    assert.deepEqual(await requests(), []);
    assert.equal((await call(token, 'GET', '/contracts')).status, 401, 'tokens are gone after reset');
  });

  test('issue-token gives a working session without the browser', async () => {
    const answer = await (await control('issue-token', {})).json();
    assert.equal(answer.user.id, 1);
    assert.equal((await call(answer.access_token, 'GET', '/contracts')).status, 200);
    const renewed = await form({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: answer.refresh_token });
    assert.equal(renewed.status, 200);
  });
});

describe('weeks', () => {
  test('a week key maps to the seven days from the Saturday of that ISO week', () => {
    for (const [key, first] of [['2020-W53', '2021-01-02'], ['2025-W01', '2025-01-04'], ['2024-W52', '2024-12-28'], ['2026-W53', '2027-01-02']]) {
      const days = diaryDays(key);
      assert.equal(days.length, 7, key);
      assert.equal(utcDate(days[0]), first, key);
    }
    for (const bad of ['2021-W53', '2025-W00', '2025-W1', 'W01', '']) assert.equal(diaryDays(bad), null, bad);
  });

  test('under the ISO reading a week key maps to its Monday to Sunday', () => {
    for (const [key, first, last] of [['2020-W53', '2020-12-28', '2021-01-03'], ['2025-W01', '2024-12-30', '2025-01-05'], ['2026-W53', '2026-12-28', '2027-01-03']]) {
      const days = diaryDays(key, 'iso');
      assert.deepEqual([days.length, utcDate(days[0]), utcDate(days[6])], [7, first, last], key);
    }
    // The week holding a moment starts on its Saturday, or under the ISO reading its Monday.
    const wednesday = Date.UTC(2025, 0, 8, 10);
    assert.deepEqual([utcDate(weekStart(wednesday)), utcDate(weekStart(wednesday, 'iso'))], ['2025-01-04', '2025-01-06']);
    const sunday = Date.UTC(2025, 0, 5, 23);
    assert.deepEqual([utcDate(weekStart(sunday)), utcDate(weekStart(sunday, 'iso'))], ['2025-01-04', '2024-12-30']);
  });
});

describe('command line', () => {
  test('writes the port file, prints the address, and exits when stdin closes', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-fake-'));
    const portFile = path.join(dir, 'port');
    const child = spawn(process.execPath, [path.join(HERE, 'server.mjs'), '--port-file', portFile, '--exit-on-stdin-close'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const line = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(d.toString())));
    const port = Number(fs.readFileSync(portFile, 'utf8'));
    assert.equal(line, `listening http://127.0.0.1:${port}\n`);
    assert.equal((await fetch(`http://127.0.0.1:${port}/`)).status, 200);
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.stdin.end();
    assert.equal(await exited, 0);
    fs.rmSync(dir, { recursive: true });
  });

  test('SIGUSR2 closes the port with the state kept, SIGHUP opens the same port again', async () => {
    const child = spawn(process.execPath, [path.join(HERE, 'server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = [];
    let wake = null;
    child.stdout.on('data', (d) => {
      lines.push(...d.toString().split('\n').filter(Boolean));
      wake?.();
    });
    const nextLine = async () => {
      while (lines.length === 0) await new Promise((r) => (wake = r));
      return lines.shift();
    };
    const origin = (await nextLine()).replace('listening ', '');
    const seeded = await fetch(`${origin}/__control/issue-token`, { method: 'POST' });
    const { access_token: token } = await seeded.json();

    child.kill('SIGUSR2');
    assert.equal(await nextLine(), 'closed');
    await assert.rejects(fetch(`${origin}/`), (e) => e.cause?.code === 'ECONNREFUSED');

    child.kill('SIGHUP');
    assert.equal(await nextLine(), `listening ${origin}`);
    const contracts = await fetch(`${origin}${API_PREFIX}/contracts`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(contracts.status, 200, 'the token issued before the pause still works');
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    assert.equal(await exited, 0);
  });

  test('exits on SIGTERM and refuses unknown arguments', async () => {
    const child = spawn(process.execPath, [path.join(HERE, 'server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => child.stdout.once('data', resolve));
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    assert.equal(await exited, 0);

    const bad = spawn(process.execPath, [path.join(HERE, 'server.mjs'), '--bogus'], { stdio: 'ignore' });
    assert.equal(await new Promise((resolve) => bad.once('exit', resolve)), 2);
  });
});
