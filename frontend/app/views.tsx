// The one place where the app root takes the views and services of the other
// areas of the page. Each export names what the root relies on (the shapes
// are in viewContracts.ts). Where an area has not landed, the line points at
// a stand-in in placeholders/; replacing that line is all it takes to wire the
// real module in.
//
// Contract for every watchlist skin: each rendered watchlist row carries the
// attribute data-watchlist-row (its value is the row's asset id). The
// start-up benchmark and the end-to-end tests find the rows by it.

// ---- account (sign-in, sessions, message centre) ---------------------------
export { accountClient, useAuth } from "./placeholders/account";
export { SignInForm, PhoneBindingForm } from "./placeholders/account";
export { useMessageCenter, MessageCenterView } from "./placeholders/account";

// ---- analytics -------------------------------------------------------------
export { trackEvent, setAnalyticsPage, bridgeTickerAnalytics } from "./placeholders/analytics";

// ---- AI assistant ----------------------------------------------------------
export { useBriefings } from "./placeholders/ai";
export { useAnomalyFeed } from "../alerts/useAnomalyFeed";
export { useWatchlistSnapshotSync, enqueueAlertFact, drainAlertFactOutbox } from "./placeholders/ai";
export { AiPanel } from "./placeholders/ai";

// ---- market ----------------------------------------------------------------
export { useStocks } from "../market/useStocks";
export { WatchlistEmptyState } from "../market/WatchlistEmptyState";
export { MarketStatusBar } from "../market/MarketStatusBar";
export { parseLegacyStockCode, toAssetId } from "../market/assets";
export {
  StockList,
  StockList as NotebookSkin,
  StockList as SpreadsheetSkin,
  StockList as CodeConsoleSkin,
} from "./placeholders/market";
export { StockDetail, SearchPanel, SkinPicker, StockContextMenu } from "./placeholders/market";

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
// The alert features reach the account service and analytics through the
// same client and tracker as the root (whichever the lines above export).
import { configureAlertsHost } from "../alerts/alertsHost";
import { accountClient as accountForAlerts, trackEvent as trackForAlerts } from "./views";
configureAlertsHost({ account: accountForAlerts, trackEvent: trackForAlerts });
