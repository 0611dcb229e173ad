// OAuth 2.0 authorization code grant with PKCE (RFC 6749, RFC 7636) for a public client
// that receives the code on a loopback redirect, plus the refresh grant and sign-out.

import crypto from 'node:crypto';
import { DEFAULT_SCOPE } from './state.mjs';
import { empty, html, json, redirect } from './http.mjs';

const CODE_LIFETIME_MS = 10 * 60 * 1000;
const LOOPBACK_REDIRECT = /^http:\/\/127\.0\.0\.1:([1-9][0-9]{0,4})\/callback$/;
const VERIFIER = /^[A-Za-z0-9\-._~]{43,128}$/;
const S256_CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
const AUTHORIZE_PARAMS = ['client_id', 'redirect_uri', 'response_type', 'state', 'code_challenge', 'code_challenge_method', 'scope'];

// BASE64URL(SHA256(ASCII(verifier))), RFC 7636 section 4.2.
export function s256Challenge(verifier) {
  return crypto.createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

function loopbackRedirect(uri) {
  const m = LOOPBACK_REDIRECT.exec(uri ?? '');
  return m !== null && Number(m[1]) <= 65535;
}

// GET /oauth/authorize. There is no login form: the configured user approves at once.
export function authorize({ url, state }) {
  const q = url.searchParams;
  const clientId = q.get('client_id');
  const redirectUri = q.get('redirect_uri');
  // Without a trusted client and redirect URI nothing may be sent back (RFC 6749 4.1.2.1).
  if (!state.seed.clientIds.includes(clientId)) {
    return html(400, 'تعذر تسجيل الدخول', `unknown client_id: ${clientId}`);
  }
  if (q.getAll('redirect_uri').length !== 1 || !loopbackRedirect(redirectUri)) {
    return html(400, 'تعذر تسجيل الدخول', `redirect_uri must be http://127.0.0.1:PORT/callback, got ${redirectUri}`);
  }
  const back = (params, returnedState = q.get('state')) => {
    const target = new URL(redirectUri);
    for (const [k, v] of Object.entries(params)) target.searchParams.append(k, v);
    if (q.has('state')) target.searchParams.append('state', returnedState);
    return redirect(target.href);
  };
  const repeated = AUTHORIZE_PARAMS.find((p) => q.getAll(p).length > 1);
  if (repeated) return back({ error: 'invalid_request', error_description: `${repeated} given twice` });
  if (q.get('response_type') !== 'code') return back({ error: 'unsupported_response_type' });
  if (q.get('code_challenge_method') !== 'S256') {
    return back({ error: 'invalid_request', error_description: 'code_challenge_method must be S256' });
  }
  if (!S256_CHALLENGE.test(q.get('code_challenge') ?? '')) {
    return back({ error: 'invalid_request', error_description: 'code_challenge must be 43 base64url characters' });
  }
  if (!q.get('state')) return back({ error: 'invalid_request', error_description: 'state is required' });
  if (state.seed.authorize === 'deny') return back({ error: 'access_denied' });
  // A browser tab left over from an older attempt: its code and state are not this one's.
  if (state.seed.authorize === 'stale') return back({ code: crypto.randomBytes(32).toString('base64url') }, crypto.randomUUID());

  const code = crypto.randomBytes(32).toString('base64url');
  state.codes.set(code, {
    clientId,
    redirectUri,
    challenge: q.get('code_challenge'),
    scope: (q.get('scope') ?? '').trim(),
    userId: state.seed.signInUserId,
    expiresAt: Date.now() + CODE_LIFETIME_MS,
  });
  return back({ code });
}

function oauthError(status, error, description) {
  return json(status, { error, error_description: description }, { 'cache-control': 'no-store' });
}

// POST /oauth/token
export function token({ parsed, state }) {
  if (parsed.kind !== 'form') {
    return oauthError(400, 'invalid_request', 'body must be application/x-www-form-urlencoded');
  }
  const names = parsed.pairs.map(([k]) => k);
  const repeated = names.find((k, i) => names.indexOf(k) !== i);
  if (repeated) return oauthError(400, 'invalid_request', `${repeated} given twice`);
  const f = parsed.value;
  const missing = (keys) => keys.find((k) => !f[k]);
  if (!f.grant_type) return oauthError(400, 'invalid_request', 'grant_type is required');
  if (!state.seed.clientIds.includes(f.client_id)) return oauthError(401, 'invalid_client', 'unknown client_id');

  let grant;
  if (f.grant_type === 'authorization_code') {
    const absent = missing(['code', 'code_verifier', 'redirect_uri']);
    if (absent) return oauthError(400, 'invalid_request', `${absent} is required`);
    const code = state.codes.get(f.code);
    // A code is good for one attempt, whatever its outcome.
    state.codes.delete(f.code);
    const refusal =
      !code ? 'unknown or already used code'
      : code.expiresAt <= Date.now() ? 'code expired'
      : code.clientId !== f.client_id ? 'code was issued to another client'
      : code.redirectUri !== f.redirect_uri ? 'redirect_uri differs from the authorize request'
      : !VERIFIER.test(f.code_verifier) ? 'code_verifier is not 43 to 128 unreserved characters'
      : s256Challenge(f.code_verifier) !== code.challenge ? 'code_verifier does not match code_challenge'
      : null;
    if (refusal) return oauthError(400, 'invalid_grant', refusal);
    grant = { userId: code.userId, scope: code.scope || DEFAULT_SCOPE };
  } else if (f.grant_type === 'refresh_token') {
    const absent = missing(['refresh_token']);
    if (absent) return oauthError(400, 'invalid_request', `${absent} is required`);
    const old = state.refreshTokens.get(f.refresh_token);
    if (!old || old.revoked || old.clientId !== f.client_id) {
      return oauthError(400, 'invalid_grant', 'unknown, revoked or foreign refresh token');
    }
    old.revoked = true; // rotation: each refresh token is good once
    grant = { userId: old.userId, scope: old.scope };
  } else {
    return oauthError(400, 'unsupported_grant_type', `grant_type ${f.grant_type} is not supported`);
  }

  const user = state.user(grant.userId);
  if (!user) return oauthError(400, 'invalid_grant', 'the user of this grant no longer exists');
  const issued = state.issueTokens(grant.userId, f.client_id, grant.scope);
  const answer = {
    access_token: issued.access,
    refresh_token: issued.refresh,
    expires_in: issued.lifetime,
    token_type: 'Bearer',
    scope: grant.scope,
    user: { id: user.id, name: user.name, email: user.email },
  };
  for (const [k, v] of Object.entries(state.seed.tokenAnswer)) {
    if (v === null) delete answer[k];
    else answer[k] = v;
  }
  return json(200, answer, { 'cache-control': 'no-store', pragma: 'no-cache' });
}

// POST {API}/auth/logout: revokes the bearer token and the refresh token named in the
// body. The bearer may have expired already; it still names the session to end.
export function logout({ req, parsed, state }) {
  const bearer = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '')?.[1];
  const access = bearer && state.accessTokens.get(bearer);
  if (access) access.revoked = true;
  if (parsed.kind !== 'json' || typeof parsed.value !== 'object' || parsed.value === null) {
    return json(422, { message: 'body must be a JSON object with client_id and refresh_token' });
  }
  const { client_id: clientId, refresh_token: refreshToken } = parsed.value;
  const refresh = state.refreshTokens.get(refreshToken);
  if (refresh && refresh.clientId === clientId) refresh.revoked = true;
  return empty(204);
}
