// The per-user storage keys of the cloud watchlist, shared by the account
// client (which drops the cloud copy when a session ends) and the sync.

import { cloudWatchlistKey } from "../market/watchlist";
import { removeItem } from "./storage";

export const PENDING_WATCHLIST_KEY_PREFIX = "tavelund_watchlist_pending_v1:";

export function pendingWatchlistKey(userId: string): string {
  return `${PENDING_WATCHLIST_KEY_PREFIX}${encodeURIComponent(userId)}`;
}

/** Removes the user's cloud copy of the watchlist; the pending log stays. */
export function clearCloudWatchlistCopy(userId: string): void {
  removeItem(cloudWatchlistKey(userId));
}
