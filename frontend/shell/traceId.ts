// The per-launch trace id. The main window sets one as the first step of its
// bootstrap; the ticker window sets none. It is never stored.

declare global {
  // eslint-disable-next-line no-var
  var __TAVELUND_TRACE_ID__: string | undefined;
}

function randomUuidV4(): string {
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") {
    return cryptoApi.randomUUID();
  }
  const bytes = new Uint8Array(16);
  if (cryptoApi && typeof cryptoApi.getRandomValues === "function") {
    cryptoApi.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A new random version-4 UUID in its 36-character form. */
export function newTraceId(): string {
  return randomUuidV4();
}

export function getTraceId(): string | undefined {
  const value = globalThis.__TAVELUND_TRACE_ID__;
  return typeof value === "string" ? value : undefined;
}

export function setTraceId(traceId?: string): void {
  if (traceId === undefined) {
    delete globalThis.__TAVELUND_TRACE_ID__;
  } else {
    globalThis.__TAVELUND_TRACE_ID__ = traceId;
  }
}
