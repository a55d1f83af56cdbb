// Price alerts around the app root: the alert service runs for the signed-in
// user while the flag is on, triggered alerts are queued as facts of that user
// and sent, the alerts view keeps its rules fresh and seen, and the alert form
// creates a rule.

import { useEffect, useRef } from "react";
import type { WatchlistStock } from "../market/watchlist";
import { useBusEvent, useEventBus } from "../shell/eventBus";
import type { AppTabs } from "./useAppTabs";
import type { AppToasts } from "./useToastWiring";
import type { AlertFormValues, AuthSession, PriceAlertsState } from "./viewContracts";
import { accountClient, drainAlertFactOutbox, enqueueAlertFact, getAlertService, trackEvent } from "./views";

export const ALERT_FACT_DRAIN_MS = 30_000;

function warn(tag: string) {
  return (error: unknown) => console.warn(tag, error);
}

export interface PriceAlertWiringInput {
  alertsEnabled: boolean;
  userId: string | null;
  priceAlerts: PriceAlertsState;
  tabs: Pick<AppTabs, "activeTab" | "shownTab" | "activeRef" | "switchTab">;
  closeAlertForm(): void;
  toasts: AppToasts;
}

export function usePriceAlertWiring(input: PriceAlertWiringInput) {
  const { alertsEnabled, userId, priceAlerts, tabs, closeAlertForm, toasts } = input;
  const { activeTab, shownTab, activeRef, switchTab } = tabs;
  const bus = useEventBus();
  // The user the alert service runs for; facts and new rules belong to them.
  const signedInUserId = useRef<string | null>(null);

  useEffect(() => {
    let cancelled = false;
    const apply = (session: AuthSession | null) => {
      if (cancelled) return;
      const id = session?.user?.id ?? null;
      signedInUserId.current = id;
      const service = getAlertService();
      const run = id && alertsEnabled ? service.start(id) : Promise.resolve().then(() => service.stop());
      run.catch(warn("[app] AlertService start/stop 失败"));
    };
    accountClient
      .getSession()
      .then(({ data }) => apply(data.session))
      .catch(warn("[app] AlertService start/stop 失败"));
    const { data } = accountClient.onAuthStateChange((_event, session) => apply(session));
    return () => {
      cancelled = true;
      data.subscription.unsubscribe();
      getAlertService().stop();
    };
  }, [alertsEnabled]);

  // With the flag off the alert form closes and the alerts tab is left.
  useEffect(() => {
    if (alertsEnabled) return undefined;
    const timer = setTimeout(() => {
      closeAlertForm();
      if (activeRef.current === "alerts") switchTab("market");
    }, 0);
    return () => clearTimeout(timer);
  }, [alertsEnabled, activeTab, activeRef, switchTab, closeAlertForm]);

  // Entering the alerts view reloads the rules (again for a new user) and marks
  // triggered rules seen, also those that trigger while it is shown.
  const alertsShown = shownTab === "alerts" && alertsEnabled;
  const priceAlertsRef = useRef(priceAlerts);
  priceAlertsRef.current = priceAlerts;
  useEffect(() => {
    if (alertsShown) priceAlertsRef.current.refresh();
  }, [alertsShown, userId]);
  useEffect(() => {
    if (alertsShown) priceAlertsRef.current.markTriggeredRead();
  }, [alertsShown, priceAlerts.rules, priceAlerts.hasUnreadTriggered]);

  useBusEvent("alert.triggered-batch", (payload: unknown) => {
    const batch = payload as { userId?: unknown } | null;
    if (!batch || batch.userId !== signedInUserId.current || signedInUserId.current === null) return;
    Promise.resolve()
      .then(() => enqueueAlertFact(payload, bus))
      .catch(warn("[app] 价格提醒事实入队失败"));
  });

  useEffect(() => {
    if (!userId) return undefined;
    const drain = () => {
      Promise.resolve()
        .then(() => drainAlertFactOutbox(userId, bus))
        .catch(warn("[app] 价格提醒事实发送失败"));
    };
    drain();
    const timer = setInterval(drain, ALERT_FACT_DRAIN_MS);
    window.addEventListener("online", drain);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", drain);
    };
  }, [userId, bus]);

  /** Creates a rule for the row from the alert form; true once it was created. */
  const createAlert = async (row: WatchlistStock, values: AlertFormValues): Promise<boolean> => {
    if (signedInUserId.current === null) {
      toasts.signInNeeded();
      return false;
    }
    const rule = await priceAlerts.create({ code: row.code, ...values });
    if (!rule) return false;
    trackEvent("alert_create", {
      code: row.code,
      market: row.market,
      direction: values.condition,
      source: "context_menu",
    });
    toasts.alertCreated(row.name, values.condition, values.target_price);
    return true;
  };

  return { createAlert };
}
