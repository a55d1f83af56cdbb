// Local diagnostic telemetry: one structured console record per notable
// event, stamped with the trace id and with credentials and personal data
// removed before anything is written. Nothing is sent over the network.

import type { EventBus, Unsubscribe } from "./eventBus";
import { getTraceId } from "./traceId";

export { getTraceId, newTraceId, setTraceId } from "./traceId";

export interface TelemetryRecord {
  name: string;
  ts: number;
  traceId?: string;
  payload?: unknown;
}

const REDACTED = "[REDACTED]";
const CIRCULAR = "[CIRCULAR]";

const EMAIL_KEYS = new Set(["email", "emails", "emailaddress", "emailaddresses"]);
const PHONE_KEYS = new Set(["phone", "phonenumber", "phonenumbers", "mobile", "tel"]);
const SECRET_KEYS = new Set(["password", "token", "authorization", "cookie"]);
// Credentials hide under many key names (accessToken, client_secret,
// newPassword); any key containing one of these words is dropped.
const SECRET_WORDS = ["token", "secret", "password"];

function isSecretKey(lowerKey: string): boolean {
  return SECRET_KEYS.has(lowerKey) || SECRET_WORDS.some((word) => lowerKey.includes(word));
}

export function maskEmail(text: string): string {
  const at = text.indexOf("@");
  if (at <= 0 || at === text.length - 1) return text;
  return `${text[0]}***${text.slice(at)}`;
}

export function maskPhone(text: string): string {
  const digits = text.replace(/[^0-9]/g, "");
  if (digits.length < 5) return text;
  return `${digits.slice(0, 3)}****${digits.slice(-2)}`;
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function redact(value: unknown, path: Set<object>): unknown {
  if (typeof value !== "object" || value === null) return value;
  if (path.has(value)) return CIRCULAR;
  if (Array.isArray(value)) {
    path.add(value);
    const out = value.map((item) => redact(item, path));
    path.delete(value);
    return out;
  }
  if (!isPlainObject(value)) return value;
  path.add(value);
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value)) {
    const item = (value as Record<string, unknown>)[key];
    const lower = key.toLowerCase();
    if (isSecretKey(lower)) {
      out[key] = REDACTED;
    } else if (EMAIL_KEYS.has(lower) && typeof item === "string") {
      out[key] = maskEmail(item);
    } else if (PHONE_KEYS.has(lower) && typeof item === "string") {
      out[key] = maskPhone(item);
    } else {
      out[key] = redact(item, path);
    }
  }
  path.delete(value);
  return out;
}

/** A copy of `value` fit for the console: credentials replaced, e-mail and phone masked. */
export function redactForTelemetry(value: unknown): unknown {
  return redact(value, new Set());
}

// Values JSON has no text for (or drops silently) written so a reader sees them.
function readableValue(_key: string, value: unknown): unknown {
  if (typeof value === "bigint") return value.toString();
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return value;
}

// A class instance is passed through redaction as it is and may hold a
// cycle: each object is then written once.
function onceEach(): (key: string, value: unknown) => unknown {
  const seen = new WeakSet<object>();
  return (key, value) => {
    const readable = readableValue(key, value);
    if (typeof readable !== "object" || readable === null) return readable;
    if (seen.has(readable)) return CIRCULAR;
    seen.add(readable);
    return readable;
  };
}

/**
 * The record as one line of JSON: the web view's console (and its copy on
 * standard output) turns an object argument into "[object Object]".
 */
export function telemetryLine(record: TelemetryRecord): string {
  for (const replacer of [readableValue, onceEach()]) {
    try {
      return JSON.stringify(record, replacer);
    } catch {
      // a cycle, or a value whose own toJSON throws: try the next way
    }
  }
  // Telemetry never fails its caller: the record without what cannot be written.
  return JSON.stringify({ ...record, payload: "[UNPRINTABLE]" });
}

/** Writes one record; an undefined payload counts as none, null is kept. */
export function emitTelemetry(name: string, payload?: unknown): void {
  const record: TelemetryRecord = { name, ts: Date.now() };
  const traceId = getTraceId();
  if (traceId !== undefined) record.traceId = traceId;
  if (payload !== undefined) record.payload = redactForTelemetry(payload);
  console.info("[telemetry]", telemetryLine(record));
}

/** Turns the breaker and flag topics of a bus into telemetry records. */
export function attachTelemetryBridge(bus: EventBus): Unsubscribe {
  const unsubscribers: Unsubscribe[] = [
    bus.subscribe("circuit-breaker.opened", (event) => {
      emitTelemetry("circuit-breaker.opened", { source: event.source, failureRate: event.failureRate });
    }),
    bus.subscribe("circuit-breaker.closed", (event) => {
      emitTelemetry("circuit-breaker.closed", { source: event.source });
    }),
    bus.subscribe("feature-flag.changed", (event) => {
      emitTelemetry("feature-flag.changed", { changedKeys: event.changedKeys });
    }),
  ];
  let attached = true;
  return () => {
    if (!attached) return;
    attached = false;
    for (const unsubscribe of unsubscribers) unsubscribe();
  };
}
