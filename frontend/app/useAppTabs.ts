// The selected tab: switching to another closes the overlays and reports the
// change; the page view that follows carries the switch's source.

import { useCallback, useEffect, useRef } from "react";
import type { AppTab } from "./IconRail";
import { useTabTransition } from "./useTabTransition";
import { setAnalyticsPage, trackEvent } from "./views";

export function useAppTabs(closeOverlays: () => void) {
  const tabs = useTabTransition();
  const { activeRef, beginTransition } = tabs;
  const pendingPageSource = useRef<string | undefined>(undefined);

  const switchTab = useCallback(
    (tab: AppTab, source?: string) => {
      if (tab === activeRef.current) return;
      pendingPageSource.current = source;
      trackEvent("tab_change", { from: activeRef.current, to: tab });
      closeOverlays();
      beginTransition(tab);
    },
    [activeRef, beginTransition, closeOverlays],
  );

  /** The source of the last switch, once: the page view it led to reports it. */
  const takePageSource = useCallback(() => {
    const source = pendingPageSource.current;
    pendingPageSource.current = undefined;
    return source;
  }, []);

  return { ...tabs, switchTab, takePageSource };
}

export type AppTabs = ReturnType<typeof useAppTabs>;

/** Reports each page the user comes to: a tab, or the detail or search over it. */
export function usePageViews(currentPage: string, takePageSource: () => string | undefined): void {
  const lastReportedPage = useRef<string | null>(null);
  useEffect(() => {
    if (currentPage === lastReportedPage.current) return;
    lastReportedPage.current = currentPage;
    setAnalyticsPage(currentPage);
    const source = takePageSource();
    trackEvent("page_view", { page: currentPage, source });
    if (currentPage === "user") trackEvent("settings_open", { source });
  }, [currentPage, takePageSource]);
}
