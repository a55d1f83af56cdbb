// Preference changes made in the window, each reported to analytics: the
// opacity once the slider has rested, a toggle with the value it switches to.

import { useCallback, useEffect, useRef } from "react";
import type { AppSettingsApi } from "../shell/settings";
import type { AutostartState } from "./viewContracts";
import { trackEvent } from "./views";

export const OPACITY_REPORT_DELAY_MS = 400;

export function usePreferenceActions(settings: AppSettingsApi, autostart: AutostartState) {
  const opacityReport = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(opacityReport.current), []);
  const { setOpacity } = settings;
  const changeOpacity = useCallback(
    (value: number) => {
      setOpacity(value);
      clearTimeout(opacityReport.current);
      opacityReport.current = setTimeout(() => {
        trackEvent("opacity_change", { value: Math.round(value) });
      }, OPACITY_REPORT_DELAY_MS);
    },
    [setOpacity],
  );

  const changeSkin = (skin: string) => {
    if (skin !== settings.skin) trackEvent("skin_switch", { from: settings.skin, to: skin });
    settings.setSkin(skin);
  };
  const toggleTicker = () => {
    trackEvent("ticker_toggle", { enabled: !settings.tickerEnabled });
    settings.toggleTicker();
  };
  const toggleAlwaysOnTop = () => {
    trackEvent("always_on_top_toggle", { enabled: !settings.alwaysOnTop });
    settings.toggleAlwaysOnTop();
  };
  const toggleAutostart = () => {
    trackEvent("autostart_toggle", { enabled: !autostart.enabled });
    autostart.toggle();
  };

  return { changeOpacity, changeSkin, toggleTicker, toggleAlwaysOnTop, toggleAutostart };
}
