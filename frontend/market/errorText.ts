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
