// The signed-in user as the native side hands it on.
export interface SessionUser {
  id: unknown;
  name?: string | null;
  email?: string | null;
}

// The stored session without its refresh token, as `auth_get_session` and the sign-in
// commands answer it.
export interface PublicAuthSession {
  access_token: string;
  expires_at: number | null;
  token_type: string;
  client_id: string;
  scope: string;
  user: SessionUser | null;
}

// The page's in-memory form. The access token lives only here.
export interface PageAuthSession {
  accessToken: string;
  expiresAt: number | null;
  tokenType: string;
  clientId: string;
  scope: string;
  user: SessionUser | null;
}

export function toPageAuthSession(session: PublicAuthSession | null | undefined): PageAuthSession | null {
  if (session == null) return null;
  return {
    accessToken: session.access_token,
    expiresAt: session.expires_at ?? null,
    tokenType: session.token_type,
    clientId: session.client_id,
    scope: session.scope,
    user: session.user ?? null,
  };
}
