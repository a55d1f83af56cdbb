// Usage reporting of the market views. The analytics client installs its
// tracker here; until then, and whenever the tracker throws, reporting does
// nothing: a view never fails because usage could not be recorded.

export type UsageProperties = Record<string, string | number | boolean>;
export type UsageTracker = (name: string, properties: UsageProperties) => void;

let tracker: UsageTracker | null = null;

export function setMarketUsageTracker(next: UsageTracker | null): void {
  tracker = next;
}

export function trackEvent(name: string, properties: UsageProperties): void {
  try {
    tracker?.(name, properties);
  } catch {
    // Analytics failures are never the view's concern.
  }
}
