// What tests use to steer the fake and read what it saw: the request log, injected
// faults, and the /__control endpoints. None of this belongs to the service itself.

import crypto from 'node:crypto';
import { empty, json, message } from './http.mjs';
import { DEFAULT_SCOPE } from './state.mjs';

const RAW_LIMIT = 64 * 1024;
const LOG_LIMIT = 5000;

export class RequestLog {
  constructor() {
    this.entries = [];
    this.seq = 0;
  }

  clear() {
    this.entries = [];
  }

  add(req, url, parsed, rawBody) {
    const entry = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      rawQuery: url.search.slice(1),
      headers: req.headers,
      body: summarize(parsed, rawBody),
      status: null, // filled in once answered; stays null for a dropped connection
    };
    this.entries.push(entry);
    if (this.entries.length > LOG_LIMIT) this.entries.shift();
    return entry;
  }

  query(q) {
    const since = Number(q.get('since') ?? 0);
    const prefix = q.get('path') ?? '';
    const method = q.get('method');
    return this.entries.filter(
      (e) => e.seq > since && e.path.startsWith(prefix) && (!method || e.method === method.toUpperCase()),
    );
  }
}

function summarize(parsed, rawBody) {
  const raw = rawBody && rawBody.length ? rawBody.subarray(0, RAW_LIMIT).toString('utf8') : undefined;
  switch (parsed.kind) {
    case 'none':
      return null;
    case 'json':
      return { kind: 'json', value: parsed.value, raw };
    case 'form':
      return { kind: 'form', value: parsed.value, pairs: parsed.pairs, raw };
    case 'multipart':
      return {
        kind: 'multipart',
        parts: parsed.parts.map((p) => ({
          name: p.name,
          filename: p.filename,
          contentType: p.contentType,
          size: p.data.length,
          sha256: crypto.createHash('sha256').update(p.data).digest('hex'),
          ...(p.filename === null ? { value: p.data.toString('utf8') } : {}),
        })),
      };
    case 'invalid':
      return { kind: 'invalid', of: parsed.of, error: parsed.error, raw: parsed.of === 'multipart' ? undefined : raw };
    default:
      return { kind: 'text', value: raw };
  }
}

// A fault: { status?, slowMs?, down?, hang?, paths?: [prefix], method?, count?, body?, contentType? }.
// The first fault that matches a request is applied (and its count, when given, used up).
// `hang` reads the request and never answers (until reset or close).
export class Faults {
  constructor() {
    this.list = [];
  }

  static check(f) {
    if (typeof f !== 'object' || f === null || Array.isArray(f)) return 'a fault must be an object';
    const known = ['status', 'slowMs', 'down', 'hang', 'paths', 'method', 'count', 'body', 'contentType'];
    const unknown = Object.keys(f).filter((k) => !known.includes(k));
    if (unknown.length) return `unknown fault keys: ${unknown.join(', ')}`;
    if (f.status !== undefined && !(Number.isInteger(f.status) && f.status >= 200 && f.status <= 599)) return 'status must be an HTTP status';
    if (f.slowMs !== undefined && !(Number.isInteger(f.slowMs) && f.slowMs >= 0)) return 'slowMs must be a whole number >= 0';
    if (f.count !== undefined && !(Number.isInteger(f.count) && f.count > 0)) return 'count must be a whole number > 0';
    if (f.paths !== undefined && !(Array.isArray(f.paths) && f.paths.every((p) => typeof p === 'string'))) return 'paths must be a list of path prefixes';
    if (f.status === undefined && f.slowMs === undefined && !f.down && !f.hang) return 'a fault needs status, slowMs, down or hang';
    return null;
  }

  add(f) {
    this.list.push({ ...f, hits: 0 });
  }

  take(method, path) {
    const f = this.list.find(
      (x) => (!x.paths || x.paths.some((p) => path.startsWith(p))) && (!x.method || x.method.toUpperCase() === method),
    );
    if (!f) return null;
    f.hits++;
    if (f.count !== undefined && f.hits >= f.count) this.list.splice(this.list.indexOf(f), 1);
    return f;
  }

  // The answer a status fault gives.
  static reply(f) {
    if (f.body === undefined) {
      return message(f.status, f.status === 401 ? 'Unauthenticated.' : `injected fault ${f.status}`);
    }
    if (typeof f.body === 'string') {
      return { status: f.status, headers: { 'content-type': f.contentType ?? 'text/plain; charset=utf-8' }, body: f.body };
    }
    return { status: f.status, headers: { 'content-type': f.contentType ?? 'application/json' }, body: JSON.stringify(f.body) };
  }
}

function jsonBody(parsed, fallback = {}) {
  if (parsed.kind === 'none') return { value: fallback };
  if (parsed.kind !== 'json') return { refusal: message(400, 'control bodies are JSON') };
  return { value: parsed.value };
}

// The control routes: [method, path, handler({ url, parsed, service })].
export const CONTROL_ROUTES = [
  ['GET', '/__control/requests', ({ url, service }) => json(200, service.log.query(url.searchParams))],
  ['DELETE', '/__control/requests', ({ service }) => (service.log.clear(), empty())],
  ['POST', '/__control/reset', ({ service }) => {
    service.state.reset();
    service.log.clear();
    service.faults.list = [];
    service.dropHanging();
    return empty();
  }],
  ['GET', '/__control/faults', ({ service }) => json(200, service.faults.list)],
  ['DELETE', '/__control/faults', ({ service }) => ((service.faults.list = []), empty())],
  ['POST', '/__control/faults', ({ parsed, service }) => {
    const { value, refusal } = jsonBody(parsed, null);
    if (refusal) return refusal;
    const faults = Array.isArray(value) ? value : [value];
    const problem = faults.map(Faults.check).find((p) => p);
    if (problem) return message(400, problem);
    faults.forEach((f) => service.faults.add(f));
    return json(200, service.faults.list);
  }],
  ['GET', '/__control/state', ({ service }) => json(200, service.state.dump())],
  ['POST', '/__control/state', ({ parsed, service }) => {
    const { value, refusal } = jsonBody(parsed, null);
    if (refusal) return refusal;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return message(400, 'state must be an object');
    const problem = service.state.applySeed(value);
    return problem ? message(400, problem) : json(200, service.state.seed);
  }],
  ['POST', '/__control/expire-tokens', ({ parsed, service }) => {
    const { value, refusal } = jsonBody(parsed);
    if (refusal) return refusal;
    service.state.expireTokens({ refresh: value?.refresh === true });
    return empty();
  }],
  // Tokens without the browser round trip, for tests that seed a stored session.
  ['POST', '/__control/issue-token', ({ parsed, service }) => {
    const { value, refusal } = jsonBody(parsed);
    if (refusal) return refusal;
    const { state } = service;
    const user = state.user(value.userId ?? state.seed.signInUserId);
    if (!user) return message(400, 'unknown user');
    const scope = value.scope ?? DEFAULT_SCOPE;
    const issued = state.issueTokens(user.id, value.clientId ?? state.seed.clientIds[0], scope);
    return json(200, {
      access_token: issued.access,
      refresh_token: issued.refresh,
      expires_in: issued.lifetime,
      token_type: 'Bearer',
      scope,
      user: { id: user.id, name: user.name, email: user.email },
    });
  }],
];
