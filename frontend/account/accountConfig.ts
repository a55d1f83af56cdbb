// Where the account service lives: the `account.base_url` setting, which the
// shell hands every page before its first script (an HTTPS origin followed by
// "/api"; plain http only for loopback, as in tests and the demo).

import { shellInfo } from "../desktop/bridge";

const PRODUCTION_ACCOUNT_API_BASE_URL = "https://api.vantrelo.cn/api";

function resolveBaseUrl(): string {
  const fromShell = shellInfo().accountBaseUrl;
  return fromShell.length > 0 ? fromShell : PRODUCTION_ACCOUNT_API_BASE_URL;
}

/** The account service's base URL as this page was given it. */
export const ACCOUNT_API_BASE_URL: string = resolveBaseUrl();

/** The base URL followed by the path verbatim (read at every call). */
export function accountApiUrl(path: string): string {
  return resolveBaseUrl() + path;
}
