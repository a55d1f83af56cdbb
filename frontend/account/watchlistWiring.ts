// The watchlist state with the account area's seams filled in: the cloud
// synchronisation and the watchlist analytics.

import { useStocks, type UseStocksDeps, type UseStocksResult, type WatchlistAnalytics } from "../market/useStocks";
import { trackEvent, trackWatchlistAdd } from "./analytics";
import { cloudWatchlistSync } from "./cloudWatchlist";

export const watchlistAnalytics: WatchlistAnalytics = {
  trackWatchlistAdd: (props) => trackWatchlistAdd(props),
  track: (event, props) => trackEvent(event, props),
};

export function useSyncedStocks(
  userId: string | null,
  accessToken: string | null,
  authLoading: boolean,
  deps: UseStocksDeps = {},
): UseStocksResult {
  return useStocks(userId, accessToken, authLoading, { cloudSync: cloudWatchlistSync, analytics: watchlistAnalytics, ...deps });
}
