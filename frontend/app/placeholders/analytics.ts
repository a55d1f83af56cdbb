// Usage analytics belong to the account area; until they land, tracking does
// nothing.

import type { TrackEvent } from "../viewContracts";

export const trackEvent: TrackEvent = () => {};

export function setAnalyticsPage(_page: string): void {}

export function bridgeTickerAnalytics(): () => void {
  return () => {};
}
