// Compiled in by the build from the VELMOR_* settings (see page-config.ts).
declare const __VELMOR_WEB_BASE__: string;
declare const __VELMOR_API_BASE__: string;
declare const __VELMOR_OAUTH_CLIENT_ID__: string;
declare const __VELMOR_OAUTH_SCOPE__: string;

export const WEB_BASE: string = __VELMOR_WEB_BASE__;
export const API_BASE: string = __VELMOR_API_BASE__;
export const OAUTH_CLIENT_ID: string = __VELMOR_OAUTH_CLIENT_ID__;
export const OAUTH_SCOPE: string = __VELMOR_OAUTH_SCOPE__;
