// The text of a failure as the page shows it: the bridge rejects with what the
// back end sent (an Error, a message string or an object with a message).

export function errorText(failure: unknown, fallback: string): string {
  if (failure instanceof Error) return failure.message || fallback;
  if (typeof failure === "string") return failure.trim() ? failure : fallback;
  if (typeof failure === "object" && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string" && message.trim()) return message;
  }
  return fallback;
}

/** The failure as an Error, keeping an Error as it is. */
export function asError(failure: unknown, fallback: string): Error {
  return failure instanceof Error ? failure : new Error(errorText(failure, fallback));
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/u;
// "{说明}: Failed to connect to 127.0.0.1 port 9 ...": the transport's own sentence after the last colon.
const TRANSPORT_TAIL = /[:：]\s*[\x20-\x7e]*[A-Za-z]{2,}\s[\x20-\x7e]*$/u;

/**
 * A failure as the user reads it: the back end's Chinese message without the
 * transport's English detail that may follow it (that goes to the log), and
 * the fallback for a text with no Chinese at all (the browser's own words).
 */
export function userFailureText(failure: unknown, fallback: string, logTag: string): string {
  const text = errorText(failure, fallback);
  if (!CJK.test(text)) {
    if (text !== fallback) console.warn(logTag, text);
    return fallback;
  }
  const tail = TRANSPORT_TAIL.exec(text);
  if (!tail || !CJK.test(text.slice(0, tail.index))) return text;
  console.warn(logTag, text);
  return text.slice(0, tail.index).trimEnd();
}
