// The one place where the app root takes the views and services of the other
// areas of the page. Each export names what the root relies on (the shapes
// are in viewContracts.ts); swapping a module means changing its line here.
//
// Contract for every watchlist skin: each rendered watchlist row carries the
// attribute data-watchlist-row (its value is the row's asset id). The
// start-up benchmark and the end-to-end tests find the rows by it.

// ---- account (sign-in, sessions, message centre) ---------------------------
export { accountClient } from "../account/accountClient";
import { useAuth as useAccountAuth } from "../account/useAuth";
import type { AuthState } from "./viewContracts";
/** The root reads the session and signs out; the forms take the other operations themselves. */
export const useAuth: () => AuthState = useAccountAuth;
export { PhoneAuthForm as SignInForm } from "../account/PhoneAuthForm";
export { PhoneBindingForm } from "../account/PhoneBindingForm";
export { useMessageCenter } from "../account/useMessageCenter";
export { MessageCenterView } from "../account/MessageCenter";

// ---- analytics -------------------------------------------------------------
export { trackEvent, setAnalyticsPage, startAnalytics } from "../account/analytics";
export { listenForwardedAnalytics as bridgeTickerAnalytics } from "../account/analytics";

// ---- AI assistant ----------------------------------------------------------
export { useBriefings } from "../ai/useBriefings";
export { useAnomalyFeed } from "../alerts/useAnomalyFeed";
export { useWatchlistSnapshotSync } from "../ai/useWatchlistSnapshotSync";
export { enqueueAlertFact, drainAlertFactOutbox } from "../ai/alertFactOutbox";
export { AiPanel } from "../ai/AiPanel";

// ---- market ----------------------------------------------------------------
export { useSyncedStocks as useStocks } from "../account/watchlistWiring";
export { WatchlistEmptyState } from "../market/WatchlistEmptyState";
export { MarketStatusBar } from "../market/MarketStatusBar";
export { parseLegacyStockCode, toAssetId } from "../market/assets";
export { StockList } from "../market/watchlist/StockList";
export { NotebookSkin } from "../market/watchlist/NotebookSkin";
export { SpreadsheetSkin } from "../market/watchlist/SpreadsheetSkin";
export { CodeConsoleSkin } from "../market/watchlist/CodeConsoleSkin";
export { SkinPicker } from "../market/watchlist/SkinPicker";
export { StockContextMenu } from "../market/watchlist/StockContextMenu";
export { StockDetail } from "../market/detail/StockDetail";
export { SearchPanel } from "../market/search/SearchPanel";

// The market views report usage through the page's analytics, whichever
// module the analytics line above exports.
import { setMarketUsageTracker } from "../market/usage";
import { trackEvent as reportUsage } from "./views";
setMarketUsageTracker((name, properties) => reportUsage(name, properties));

// ---- alerts ----------------------------------------------------------------
export { usePriceAlerts } from "../alerts/usePriceAlerts";
export { getAlertService } from "../alerts/alertService";
export { AlertsPanel } from "../alerts/AlertsPanel";
export { PriceAlertForm as AlertForm } from "../alerts/PriceAlertForm";
export { useNotificationNavigation } from "./notificationNavigation";

// ---- desktop ---------------------------------------------------------------
export { useWindowGeometryMemory } from "../desktop/windowGeometry";
export { useBackgroundDrag } from "../desktop/backgroundDrag";
export { useTrayTitleRotation } from "../desktop/trayTitle";
export { useTickerWindow } from "../desktop/tickerWindow";
export { useAutostart } from "../desktop/autostart";
export { UpdateToast } from "../desktop/update/UpdateToast";

// ---- wiring ----------------------------------------------------------------
// The alert and AI features reach the account service and analytics through
// the same client and tracker as the root (whichever the lines above export).
import { configureAlertsHost } from "../alerts/alertsHost";
import { configureAiHost } from "../ai/aiHost";
import { trackOncePerSession } from "../account/analytics";
import { accountClient as accountForAlerts, trackEvent as trackForAlerts } from "./views";
configureAlertsHost({ account: accountForAlerts, trackEvent: trackForAlerts });
configureAiHost({ account: accountForAlerts, trackEvent: trackForAlerts, trackOncePerSession });
