// Whether two JSON-like values read alike, compared in place: cheaper than
// comparing texts of them, which would be built anew for each comparison.
// It allocates nothing (no key lists, no callbacks): the stored copies of a
// whole watchlist's quotes are compared this way each time they are written.

const hasOwn = Object.prototype.hasOwnProperty;

function ownKeyCount(value: object): number {
  let count = 0;
  for (const key in value) if (hasOwn.call(value, key)) count += 1;
  return count;
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const isArray = Array.isArray(a);
  if (isArray !== Array.isArray(b)) return false;
  if (isArray) {
    const left = a as unknown[];
    const right = b as unknown[];
    if (left.length !== right.length) return false;
    for (let i = 0; i < left.length; i += 1) if (!sameValue(left[i], right[i])) return false;
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let count = 0;
  for (const key in left) {
    if (!hasOwn.call(left, key)) continue;
    count += 1;
    if (!sameValue(left[key], right[key])) return false;
  }
  return count === ownKeyCount(right);
}
