// A small frame for each view that shows the shell is standing: the main
// view's title, view name, trace id, version, flag source and one remote
// flag; the ticker view's one line. The app root and the ticker page take their places when they land.

import { useContext, useEffect, useState } from "react";
import { invoke, isDesktopShell, shellInfo } from "../desktop/bridge";
import {
  DEFAULT_FLAG_SNAPSHOT,
  FeatureFlagRegistryContext,
  REMOTE_CONFIG_KEYS,
  useFeatureFlag,
  type FeatureFlagSnapshot,
} from "./featureFlags";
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

// Where the flags came from ("default", "cache", "remote") and their version.
function useFlagSnapshot(): FeatureFlagSnapshot {
  const registry = useContext(FeatureFlagRegistryContext);
  const [snapshot, setSnapshot] = useState(() => registry?.getSnapshot() ?? DEFAULT_FLAG_SNAPSHOT);
  useEffect(() => {
    if (!registry) return;
    setSnapshot(registry.getSnapshot());
    try {
      return registry.subscribe(setSnapshot);
    } catch {
      return undefined;
    }
  }, [registry]);
  return snapshot;
}

export function ShellFrame() {
  const traceId = getTraceId() ?? "";
  const version = useShellVersion();
  const priceAlerts = useFeatureFlag(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED, false);
  const flags = useFlagSnapshot();
  return (
    <div className="app shell-frame">
      <div className="app-main">
        <div className="app-view-shell">
          <div className="content-sunken content-sunken-fill shell-frame-body">
            <h1 className="shell-frame-title">Tavelund</h1>
            <p className="shell-frame-row">
              <span className="shell-frame-label">view</span>
              <span className="shell-frame-mono" data-testid="view-name">
                main
              </span>
            </p>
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
              <span className="shell-frame-label">flags</span>
              <span
                className="shell-frame-mono"
                data-testid="flag-source"
                data-source={flags.source}
                data-version={String(flags.version)}
              >
                {flags.source} v{flags.version}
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
      <span className="shell-frame-label" data-testid="view-name">
        ticker
      </span>
    </div>
  );
}
