// The usage-event dictionary: which events exist, which properties each may
// carry, and how a property value is checked and normalised.

export type PropKind =
  | { kind: "bool" }
  | { kind: "int"; min: number; max: number }
  | { kind: "enum"; values: readonly string[] }
  | { kind: "slug" }
  | { kind: "code" }
  | { kind: "ref_code" };

export interface EventDefinition {
  domain: string;
  surface: "desktop" | "web" | "both";
  critical: boolean;
  required: Readonly<Record<string, PropKind>>;
  optional: Readonly<Record<string, PropKind>>;
}

const bool: PropKind = { kind: "bool" };
const slug: PropKind = { kind: "slug" };
const code: PropKind = { kind: "code" };
const refCode: PropKind = { kind: "ref_code" };
const int = (min: number, max: number): PropKind => ({ kind: "int", min, max });
const oneOf = (...values: string[]): PropKind => ({ kind: "enum", values });

const page = oneOf("market", "detail", "alerts", "ai", "user", "search", "ticker");
const market = oneOf("sh", "sz", "bj", "hk", "us");
const period = oneOf("minute", "day", "week", "month");
const direction = oneOf("above", "below");
const skin = oneOf("default", "notebook", "excel", "python");
const loginMethod = oneOf("password", "sms");

function event(
  domain: string,
  required: Record<string, PropKind> = {},
  optional: Record<string, PropKind> = {},
  options: { surface?: EventDefinition["surface"]; critical?: boolean } = {},
): EventDefinition {
  return Object.freeze({
    domain,
    surface: options.surface ?? "desktop",
    critical: options.critical ?? false,
    required: Object.freeze(required),
    optional: Object.freeze(optional),
  });
}

export const ANALYTICS_EVENTS: Readonly<Record<string, EventDefinition>> = Object.freeze({
  app_open: event("lifecycle", {}, { is_cold_start: bool }),
  session_start: event("lifecycle", {}, { is_first_session: bool }),
  app_foreground: event("lifecycle"),
  app_background: event("lifecycle"),
  launch_error: event("lifecycle", { reason: slug }),
  tab_change: event("nav", { from: page, to: page }),
  page_view: event("nav", { page }, { source: slug, ref_code: refCode }, { surface: "both" }),
  watchlist_add: event("watchlist", { code, market }, { source: slug }),
  first_watchlist: event("watchlist", { code, market }),
  watchlist_remove: event("watchlist", { code, market }, { source: slug }),
  watchlist_reorder: event("watchlist"),
  watchlist_pin: event("watchlist", { code }, { market, pinned: bool }),
  stock_detail_open: event("detail", { code, market }, { source: slug }),
  kline_view: event("detail", { code, period }, { market }),
  kline_period_change: event("detail", { code, period }, { market, from: period }),
  detail_indicator_toggle: event("detail", { indicator: slug }, { code, slot: oneOf("main", "sub") }),
  search_open: event("search", {}, { source: slug }),
  search_query: event("search", { query_len: int(0, 200), has_result: bool }),
  search_result_click: event("search", { rank: int(0, 99) }, { market, code }),
  alert_create: event("alerts", { code, market, direction }, { source: slug }),
  alert_edit: event("alerts", { code }, { market, direction }),
  alert_delete: event("alerts", { code }, { market, source: slug }),
  alert_trigger_view: event("alerts", { code }, { market }),
  alert_notify_click: event("alerts", { code }, { market }),
  briefing_view: event("content", {}, { briefing_type: slug }),
  ai_query: event("content", {}, { has_result: bool, source: slug }),
  anomaly_view: event("content", {}, { anomaly_type: slug }),
  anomaly_notify_click: event("content", {}, { anomaly_type: slug }),
  skin_switch: event("disguise", { from: skin, to: skin }),
  opacity_change: event("disguise", { value: int(0, 100) }),
  ticker_toggle: event("disguise", { enabled: bool }),
  always_on_top_toggle: event("disguise", { enabled: bool }),
  autostart_toggle: event("disguise", { enabled: bool }),
  settings_open: event("account", {}, { source: slug }),
  login: event("account", {}, { method: loginMethod }, { critical: true }),
  login_fail: event("account", { reason: slug }, { method: loginMethod }),
  register: event("account", {}, { method: loginMethod }, { critical: true }),
  logout: event("account"),
  download_click: event("acquisition", {}, { os: oneOf("macos", "windows", "linux", "other"), ref_code: refCode }, { surface: "web" }),
});

export function isAnalyticsEvent(name: unknown): name is string {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(ANALYTICS_EVENTS, name);
}

const SLUG = /^[a-z][a-z0-9_-]{0,31}$/;
const CODE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,15}$/;
const REF_CODE = /^(?=.*[A-Za-z])[A-Za-z0-9_-]{1,32}$/;

/** The normalised value, or undefined when the value fails its kind. */
export function normalizeProp(kind: PropKind, value: unknown): unknown {
  switch (kind.kind) {
    case "bool":
      return typeof value === "boolean" ? value : undefined;
    case "int":
      return typeof value === "number" && Number.isInteger(value) && value >= kind.min && value <= kind.max ? value : undefined;
    case "enum": {
      if (typeof value !== "string") return undefined;
      const text = value.trim().toLowerCase();
      return kind.values.includes(text) ? text : undefined;
    }
    case "slug": {
      if (typeof value !== "string") return undefined;
      const text = value.trim().toLowerCase();
      return SLUG.test(text) ? text : undefined;
    }
    case "code": {
      if (typeof value !== "string") return undefined;
      const text = value.trim();
      return CODE.test(text) ? text : undefined;
    }
    case "ref_code": {
      if (typeof value !== "string") return undefined;
      const text = value.trim();
      return REF_CODE.test(text) ? text : undefined;
    }
  }
}

/** The event's valid properties in the caller's order, or null when a required one is missing. */
export function validateProps(eventDefinition: EventDefinition, props: Record<string, unknown> | undefined): Record<string, unknown> | null {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined) continue;
    const kind = Object.prototype.hasOwnProperty.call(eventDefinition.required, key)
      ? eventDefinition.required[key]
      : Object.prototype.hasOwnProperty.call(eventDefinition.optional, key)
        ? eventDefinition.optional[key]
        : undefined;
    if (!kind) continue;
    const normalized = normalizeProp(kind, value);
    if (normalized !== undefined) out[key] = normalized;
  }
  for (const key of Object.keys(eventDefinition.required)) {
    if (!(key in out)) return null;
  }
  return out;
}
