import type { PageConfig } from "./page-config";

declare const __VELMOR_PAGE_CONFIG__: PageConfig;

export const WEB_BASE: string = __VELMOR_PAGE_CONFIG__.webBase;
export const API_BASE: string = __VELMOR_PAGE_CONFIG__.apiBase;
export const OAUTH_CLIENT_ID: string = __VELMOR_PAGE_CONFIG__.oauthClientId;
export const OAUTH_SCOPE: string = __VELMOR_PAGE_CONFIG__.oauthScope;
