// The page's clock for waits, spacings and ages that decide when to ask again:
// it only moves forward, whatever happens to the wall clock.

export function monotonicNow(): number {
  return performance.now();
}

/**
 * The age of a stored wall-clock stamp. A stamp from the future (the clock
 * was set back after it was written) gives Infinity: such a copy is stale,
 * never fresh for ever.
 */
export function storedStampAge(savedAt: number, wallNow: number): number {
  const age = wallNow - savedAt;
  return age >= 0 ? age : Number.POSITIVE_INFINITY;
}
