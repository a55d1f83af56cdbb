// Local and session storage that never throws: a failing read counts as
// absent and a failing write is ignored.

function store(kind: "localStorage" | "sessionStorage"): Storage | null {
  try {
    return (globalThis as unknown as Record<string, Storage | undefined>)[kind] ?? null;
  } catch {
    return null;
  }
}

export function readItem(key: string, kind: "localStorage" | "sessionStorage" = "localStorage"): string | null {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** True when the value was stored. */
export function writeItem(key: string, value: string, kind: "localStorage" | "sessionStorage" = "localStorage"): boolean {
  try {
    const target = store(kind);
    if (!target) return false;
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string, kind: "localStorage" | "sessionStorage" = "localStorage"): void {
  try {
    store(kind)?.removeItem(key);
  } catch {
    // Nothing to do: the value stays until storage works again.
  }
}
