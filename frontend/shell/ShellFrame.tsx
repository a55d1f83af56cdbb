// A small frame for each view that shows the shell is standing: the main
// view's title, trace id, version and one remote flag; the ticker view's one
// line. The app root and the ticker page take their places when they land.

import { useEffect, useState } from "react";
import { invoke, isDesktopShell, shellInfo } from "../desktop/bridge";
import { REMOTE_CONFIG_KEYS, useFeatureFlag } from "./featureFlags";
import { getTraceId } from "./traceId";

function useShellVersion(): string {
  const [version, setVersion] = useState(() => shellInfo().version);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    invoke<string>("plugin:app|version")
      .then((value) => {
        if (live && typeof value === "string") setVersion(value);
      })
      .catch(() => {
        // The injected version stays.
      });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    document.documentElement.dataset.version = version;
  }, [version]);
  return version;
}

export function ShellFrame() {
  const traceId = getTraceId() ?? "";
  const version = useShellVersion();
  const priceAlerts = useFeatureFlag(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED, false);
  return (
    <div className="app shell-frame">
      <div className="app-main">
        <div className="app-view-shell">
          <div className="content-sunken content-sunken-fill shell-frame-body">
            <h1 className="shell-frame-title">Tavelund</h1>
            <p className="shell-frame-row">
              <span className="shell-frame-label">trace</span>
              <span className="shell-frame-mono" data-testid="trace-id">
                {traceId}
              </span>
            </p>
            <p className="shell-frame-row">
              <span className="shell-frame-label">version</span>
              <span className="shell-frame-mono" data-testid="version">
                {version}
              </span>
            </p>
            <p className="shell-frame-row">
              <span className="shell-frame-label">{REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED}</span>
              <span
                className="shell-frame-mono"
                data-testid="flag-price-alert"
                data-value={String(priceAlerts)}
                style={{ color: priceAlerts ? "var(--color-up)" : "var(--color-down)" }}
              >
                {String(priceAlerts)}
              </span>
            </p>
          </div>
        </div>
      </div>
    </div>
  );
}

export function TickerFrame() {
  return (
    <div className="shell-ticker-frame" data-testid="ticker-frame">
      <span className="shell-frame-mono">Tavelund</span>
    </div>
  );
}
