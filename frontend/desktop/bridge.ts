// The page's one way into the desktop shell.
//
// Wire protocol (kept in step with src/framework/bridge.*):
// - The shell injects `window.__TAVELUND_SHELL__` before any page script runs:
//   { platform, windowLabel, accountBaseUrl, updateHost, version,
//     windowFeatures: { keepAbove, position, opacity } }, the last saying
//   what the desktop lets the window do (a Wayland desktop allows none).
// - A command is posted to the script message handler "tavelund" as
//   { cmd, args } and the handler replies with an envelope
//   { ok: true, value } or { ok: false, error }. `invoke` resolves with the
//   value, or rejects with the error exactly as the back end sent it (a
//   message string, or an object such as a market error).
// - Events reach the page through `window.__TAVELUND_EVENTS__.dispatch(name,
//   payloadJson)`, which the shell calls; `emit` asks the shell to deliver an
//   event to every window.

export type Platform = "macos" | "windows" | "linux" | "unknown";

/** What the desktop lets the window do: stay above others, be placed, be translucent. */
export interface WindowFeatures {
  keepAbove: boolean;
  position: boolean;
  opacity: boolean;
}

export interface ShellInfo {
  platform: Platform;
  windowLabel: string;
  accountBaseUrl: string;
  updateHost: string;
  version: string;
  windowFeatures: WindowFeatures;
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

interface ReplyEnvelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellWindow {
  __TAVELUND_SHELL__?: Partial<ShellInfo>;
  __TAVELUND_EVENTS__?: { dispatch(name: string, payloadJson: string): void };
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

const HANDLER_NAME = "tavelund";

function shellWindow(): ShellWindow {
  return globalThis as unknown as ShellWindow;
}

function messageHandler(): MessageHandler | undefined {
  return shellWindow().webkit?.messageHandlers?.[HANDLER_NAME];
}

/** True when the page runs inside the Tavelund shell rather than a plain browser. */
export function isDesktopShell(): boolean {
  return shellWindow().__TAVELUND_SHELL__ !== undefined && messageHandler() !== undefined;
}

// Only a feature the shell says is missing is missing: a shell that does not
// say has all three, as an X11 desktop does.
function windowFeatures(raw: unknown): WindowFeatures {
  const said = (typeof raw === "object" && raw !== null ? raw : {}) as Partial<Record<keyof WindowFeatures, unknown>>;
  return { keepAbove: said.keepAbove !== false, position: said.position !== false, opacity: said.opacity !== false };
}

/** What the shell told the page about itself; neutral values outside the shell. */
export function shellInfo(): ShellInfo {
  const raw = shellWindow().__TAVELUND_SHELL__ ?? {};
  const platform: Platform =
    raw.platform === "macos" || raw.platform === "windows" || raw.platform === "linux"
      ? raw.platform
      : "unknown";
  return {
    platform,
    windowLabel: typeof raw.windowLabel === "string" ? raw.windowLabel : "",
    accountBaseUrl: typeof raw.accountBaseUrl === "string" ? raw.accountBaseUrl : "",
    updateHost: typeof raw.updateHost === "string" ? raw.updateHost : "",
    version: typeof raw.version === "string" ? raw.version : "",
    windowFeatures: windowFeatures(raw.windowFeatures),
  };
}

/** The shell refuses messages nested deeper than this (kept in step with the back end). */
export const MAX_MESSAGE_DEPTH = 256;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function isDomNode(value: object): boolean {
  return typeof Node !== "undefined" && value instanceof Node;
}

// Frozen values found sendable, with how many levels they span: they cannot
// change, so the asset keys every poll sends again are walked only once.
const sendableFrozen = new WeakMap<object, number>();

function tooDeep(): string {
  return `nested deeper than ${MAX_MESSAGE_DEPTH} levels`;
}

/** Why a value cannot travel as JSON to the shell, or null when it can; `depth` is the level it sits at. */
export function unsendableReason(value: unknown, depth = 1): string | null {
  switch (typeof value) {
    case "function":
      return "a function cannot be sent";
    case "symbol":
      return "a Symbol cannot be sent";
    case "bigint":
      return "a BigInt cannot be sent";
    case "string":
      return LONE_SURROGATE.test(value) ? "a text with a lone surrogate cannot be sent" : null;
    case "object":
      return value === null ? null : objectReason(value, depth);
    default:
      return null;
  }
}

function objectReason(value: object, depth: number): string | null {
  const known = sendableFrozen.get(value);
  if (known !== undefined) return depth + known - 1 > MAX_MESSAGE_DEPTH ? tooDeep() : null;
  // Arrays and objects count, as the shell counts brackets.
  if (depth > MAX_MESSAGE_DEPTH) return tooDeep();
  if (isDomNode(value)) return "a DOM node cannot be sent";
  const entries: [string, unknown][] = Array.isArray(value)
    ? value.map((item, index) => [String(index), item])
    : Object.entries(value as Record<string, unknown>);
  let levels = 1;
  let settled = Object.isFrozen(value);
  for (const [key, item] of entries) {
    if (LONE_SURROGATE.test(key)) return "a key with a lone surrogate cannot be sent";
    // Absent values are left out of the message, as JSON does.
    if (item === undefined && !Array.isArray(value)) continue;
    const reason = unsendableReason(item, depth + 1);
    if (reason) return reason;
    if (typeof item === "object" && item !== null) {
      const below = sendableFrozen.get(item);
      if (below === undefined) settled = false;
      else levels = Math.max(levels, below + 1);
    }
  }
  if (settled && holdsOnlyData(value)) sendableFrozen.set(value, levels);
  return null;
}

// A getter of a frozen object may still answer differently next time.
function holdsOnlyData(value: object): boolean {
  return Object.values(Object.getOwnPropertyDescriptors(value)).every((property) => "value" in property);
}

/** Calls a back-end command; see the wire protocol above. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) {
    throw new Error(`desktop shell unavailable: cannot invoke ${cmd}`);
  }
  // The message is {cmd, args}: args sit one level down.
  const unsendable = unsendableReason(cmd) ?? unsendableReason(args, 2);
  if (unsendable) {
    throw new Error(`cannot invoke ${cmd}: ${unsendable}`);
  }
  const reply = (await handler.postMessage({ cmd, args })) as ReplyEnvelope | null;
  if (reply === null || typeof reply !== "object" || typeof reply.ok !== "boolean") {
    throw new Error(`malformed reply to ${cmd}`);
  }
  if (!reply.ok) {
    throw reply.error;
  }
  return reply.value as T;
}

const listeners = new Map<string, Map<number, EventHandler>>();
let nextListenerId = 1;

function dispatch(name: string, payloadJson: string): void {
  const handlers = listeners.get(name);
  if (!handlers || handlers.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    console.warn(`[bridge] dropped event ${name}: payload is not JSON`);
    return;
  }
  // Copy first: a handler may unlisten while we iterate.
  for (const handler of [...handlers.values()]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(`[bridge] listener of ${name} threw`, error);
    }
  }
}

function installDispatcher(): void {
  const win = shellWindow();
  if (!win.__TAVELUND_EVENTS__) {
    Object.defineProperty(win, "__TAVELUND_EVENTS__", {
      value: Object.freeze({ dispatch }),
      configurable: false,
      writable: false,
    });
  }
}

installDispatcher();

/** Listens for a shell event by name; the returned function stops listening. */
export async function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Map();
    listeners.set(name, handlers);
  }
  handlers.set(id, handler as EventHandler);
  return () => {
    listeners.get(name)?.delete(id);
  };
}

/** Sends an event to every window's page, this one included. */
export async function emit(name: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event: name, payload: payload ?? null });
}
