// In-memory state of the fake service: what tests seed, and what the client has sent.

import crypto from 'node:crypto';

export const DEFAULT_CLIENT_ID = 'velmor-tracker-desktop';
export const DEFAULT_SCOPE = 'tracker:read tracker:write';
export const WEEK_READINGS = ['saturday', 'iso'];

// What POST /__control/state may replace; each key replaces the whole value.
export function defaultSeed() {
  return {
    clientIds: [DEFAULT_CLIENT_ID],
    users: [{ id: 1, name: 'سارة أحمد', email: 'sara@example.test' }],
    // The user that the authorize endpoint signs in (no login form here).
    signInUserId: 1,
    // 'approve', 'deny' (redirects with error=access_denied) or 'stale' (redirects with a
    // code and a state of some other attempt, as a left-over browser tab does).
    authorize: 'approve',
    tokenLifetimeSeconds: 3600,
    // Merged into every token answer; a null value removes the key (answers without
    // refresh_token, expires_in, ...).
    tokenAnswer: {},
    contracts: [
      {
        id: 101,
        project_title: 'تطوير تطبيق المتجر',
        client_name: 'شركة الأفق',
        status: 'active',
        hourly_rate: 25,
        weekly_limit: 40,
        allow_manual_time: true,
        funds_ok: true,
      },
      {
        id: 102,
        project_title: 'تصميم الهوية البصرية',
        client_name: 'استوديو نور',
        status: 'active',
        hourly_rate: 18.5,
        weekly_limit: null,
        allow_manual_time: false,
        funds_ok: true,
      },
    ],
    policy: {
      segment_minutes: 10,
      screenshot_interval_minutes: 10,
      screenshot_random_offset_seconds: 0,
      low_activity_idle_minutes: 5,
      capture_all_monitors: false,
      timezone_mode: 'local',
      week_start_day: 'saturday',
    },
    version: { latest_version: '1.1.0', release_notes: 'تحسينات في الثبات والأداء.', force_update: false },
    // Days ("YYYY-MM-DD") that the hours log reports as locked.
    lockedDays: [],
    // How a week value "YYYY-Www" is read, in the hours log and in the contracts' week:
    // 'saturday' (the Saturday-to-Friday week whose Saturday lies in that ISO week) or 'iso'
    // (the ISO week itself, Monday to Sunday).
    weekReading: 'saturday',
    // Positions in a screenshot batch (0, 1, ...) that the service neither stores nor names in
    // its answer's map, as a service that kept only part of a batch.
    screenshotMapSkip: [],
  };
}

export class ServiceState {
  constructor() {
    this.reset();
  }

  reset() {
    this.seed = defaultSeed();
    this.codes = new Map(); // authorization code -> grant
    this.accessTokens = new Map(); // token -> { userId, clientId, scope, expiresAt, revoked }
    this.refreshTokens = new Map(); // token -> { userId, clientId, scope, revoked }
    this.sessions = new Map(); // session_id text -> work session
    this.segments = new Map(); // local_uuid -> stored segment
    this.screenshots = new Map(); // local_uuid -> stored screenshot
    this.manual = new Map(); // local_uuid -> stored manual entry
    this.nextSession = 1;
    this.nextEntry = 1; // ids of segments and manual entries (one hours-log namespace)
    this.nextScreenshot = 1;
  }

  applySeed(patch) {
    const known = Object.keys(this.seed);
    const unknown = Object.keys(patch).filter((k) => !known.includes(k));
    if (unknown.length) return `unknown state keys: ${unknown.join(', ')}`;
    if ('weekReading' in patch && !WEEK_READINGS.includes(patch.weekReading)) {
      return `weekReading must be one of ${WEEK_READINGS.join(', ')}`;
    }
    Object.assign(this.seed, structuredClone(patch));
    return null;
  }

  user(id) {
    return this.seed.users.find((u) => u.id === id) ?? null;
  }

  contract(id) {
    return this.seed.contracts.find((c) => c.id === id) ?? null;
  }

  issueTokens(userId, clientId, scope) {
    const access = `at_${crypto.randomBytes(24).toString('base64url')}`;
    const refresh = `rt_${crypto.randomBytes(24).toString('base64url')}`;
    const lifetime = this.seed.tokenLifetimeSeconds;
    this.accessTokens.set(access, { userId, clientId, scope, expiresAt: Date.now() + lifetime * 1000, revoked: false });
    this.refreshTokens.set(refresh, { userId, clientId, scope, revoked: false });
    return { access, refresh, lifetime };
  }

  // The grant behind a bearer token, or null when it is unknown, revoked or expired.
  bearer(token) {
    const grant = this.accessTokens.get(token);
    if (!grant || grant.revoked || grant.expiresAt <= Date.now()) return null;
    return grant;
  }

  expireTokens({ refresh = false } = {}) {
    for (const g of this.accessTokens.values()) g.expiresAt = 0;
    if (refresh) for (const g of this.refreshTokens.values()) g.revoked = true;
  }

  // Minutes booked on a contract between two epoch-ms bounds.
  bookedMinutes(contractId, from, to) {
    let minutes = 0;
    for (const e of this.entries(contractId)) {
      const t = Date.parse(e.started_at);
      if (t >= from && t < to) minutes += entryMinutes(e);
    }
    return minutes;
  }

  // Segments and manual entries of one contract, oldest first.
  entries(contractId) {
    return [...this.segments.values(), ...this.manual.values()]
      .filter((e) => e.contract_id === contractId)
      .sort((a, b) => Date.parse(a.started_at) - Date.parse(b.started_at));
  }

  // A JSON view for GET /__control/state (no PNG bytes).
  dump() {
    const strip = ({ png, ...rest }) => rest;
    return {
      seed: this.seed,
      sessions: [...this.sessions.values()],
      segments: [...this.segments.values()],
      screenshots: [...this.screenshots.values()].map(strip),
      manual: [...this.manual.values()],
      tokens: {
        access: [...this.accessTokens.entries()].map(([token, g]) => ({ token, ...g })),
        refresh: [...this.refreshTokens.entries()].map(([token, g]) => ({ token, ...g })),
      },
    };
  }
}

export function entryMinutes(entry) {
  return Math.round(entry.duration_seconds / 60);
}

// ---- weeks -------------------------------------------------------------------------

const DAY_MS = 86_400_000;

function isoWeeksInYear(year) {
  const jan1 = new Date(Date.UTC(year, 0, 1)).getUTCDay(); // 0 = Sunday
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return jan1 === 4 || (leap && jan1 === 3) ? 53 : 52;
}

// Epoch ms (UTC midnight) of the Monday of ISO week "YYYY-Www", or null when the text
// names no week.
export function isoWeekMonday(key) {
  const m = /^(\d{4})-W(\d{2})$/.exec(key ?? '');
  if (!m) return null;
  const year = Number(m[1]);
  const week = Number(m[2]);
  if (week < 1 || week > isoWeeksInYear(year)) return null;
  const jan4 = Date.UTC(year, 0, 4);
  const jan4Weekday = (new Date(jan4).getUTCDay() + 6) % 7; // Monday = 0
  return jan4 - jan4Weekday * DAY_MS + (week - 1) * 7 * DAY_MS;
}

// The seven days (UTC midnights) that a week value names: under the 'saturday' reading from
// the Saturday of that ISO week on (the client's Saturday-to-Friday week), under 'iso' the
// ISO week itself from its Monday. Null when the text names no week.
export function diaryDays(key, reading = 'saturday') {
  const monday = isoWeekMonday(key);
  if (monday === null) return null;
  const first = reading === 'iso' ? monday : monday + 5 * DAY_MS;
  return Array.from({ length: 7 }, (_, i) => first + i * DAY_MS);
}

// Epoch ms of the first day (UTC) of the week holding `now`: its Saturday, or under the
// 'iso' reading its Monday.
export function weekStart(now, reading = 'saturday') {
  const midnight = Math.floor(now / DAY_MS) * DAY_MS;
  const firstWeekday = reading === 'iso' ? 1 : 6;
  const back = (new Date(midnight).getUTCDay() - firstWeekday + 7) % 7;
  return midnight - back * DAY_MS;
}

export function utcDate(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

export { DAY_MS };
