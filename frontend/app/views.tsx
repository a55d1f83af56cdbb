// The one place where the app root takes the views and services of the other
// areas of the page. Each export names what the root relies on (the shapes
// are in viewContracts.ts); swapping a module means changing its line here.
//
// Contract for every watchlist skin: each rendered watchlist row carries the
// attribute data-watchlist-row (its value is the row's asset id). The
// start-up benchmark and the end-to-end tests find the rows by it.
//
// Views a person opens later (the stock detail with its chart library, the
// search panel, the AI and alerts panels, the alert form and the skins other
// than the default list) are separate chunks, loaded when first shown, so the
// first paint needs only the root and the list.

import { useEffect, useState, type ComponentType } from "react";

/**
 * A component whose module loads on its first render; nothing is drawn until
 * then. Not React.lazy: a suspended boundary reveals its content no sooner
 * than about 300 ms after it suspended, far longer than the load takes.
 */
function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const loadOnce = () =>
    (loading ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  return function LazyView(props: P) {
    const [Loaded, setLoaded] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (Loaded) return undefined;
      let live = true;
      // A module that cannot load is a start-up failure (the bootstrap's
      // rejection handler shows it), as it would be in the first script.
      void loadOnce().then((component) => {
        if (live) setLoaded(() => component);
      });
      return () => {
        live = false;
      };
    }, [Loaded]);
    return Loaded ? <Loaded {...props} /> : null;
  };
}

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
export const AiPanel = lazyView(() => import("../ai/AiPanel").then((m) => m.AiPanel));

// ---- market ----------------------------------------------------------------
export { useSyncedStocks as useStocks } from "../account/watchlistWiring";
export { WatchlistEmptyState } from "../market/WatchlistEmptyState";
export { MarketStatusBar } from "../market/MarketStatusBar";
export { parseLegacyStockCode, toAssetId } from "../market/assets";
export { StockList } from "../market/watchlist/StockList";
export const NotebookSkin = lazyView(() => import("../market/watchlist/NotebookSkin").then((m) => m.NotebookSkin));
export const SpreadsheetSkin = lazyView(() =>
  import("../market/watchlist/SpreadsheetSkin").then((m) => m.SpreadsheetSkin),
);
export const CodeConsoleSkin = lazyView(() =>
  import("../market/watchlist/CodeConsoleSkin").then((m) => m.CodeConsoleSkin),
);
export { SkinPicker } from "../market/watchlist/SkinPicker";
export { StockContextMenu } from "../market/watchlist/StockContextMenu";
export const StockDetail = lazyView(() => import("../market/detail/StockDetail").then((m) => m.StockDetail));
export const SearchPanel = lazyView(() => import("../market/search/SearchPanel").then((m) => m.SearchPanel));

// The market views report usage through the page's analytics, whichever
// module the analytics line above exports.
import { setMarketUsageTracker } from "../market/usage";
import { trackEvent as reportUsage } from "./views";
setMarketUsageTracker((name, properties) => reportUsage(name, properties));

// ---- alerts ----------------------------------------------------------------
export { usePriceAlerts } from "../alerts/usePriceAlerts";
export { getAlertService } from "../alerts/alertService";
export const AlertsPanel = lazyView(() => import("../alerts/AlertsPanel").then((m) => m.AlertsPanel));
export const AlertForm = lazyView(() => import("../alerts/PriceAlertForm").then((m) => m.PriceAlertForm));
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
