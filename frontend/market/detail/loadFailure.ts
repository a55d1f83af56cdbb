// What the chart's error block shows for a failed load.

export const LOAD_FAILED = "K线加载失败";

export interface FailureLines {
  headline: string;
  /** The full text, shown smaller, when the headline stands in for it. */
  detail: string | null;
}

/**
 * A message that carries the HTTP client's or a reader's own description (in
 * English, after a ": ") is headed by the Chinese "K线加载失败"; it follows in
 * smaller text. Other messages are Chinese and stand as they are.
 */
export function loadFailureLines(message: string): FailureLines {
  return /: [A-Za-z]/.test(message) ? { headline: LOAD_FAILED, detail: message } : { headline: message, detail: null };
}
