// A small frame for each view that shows the shell is standing: the main
// view's title, view name, trace id, version, flag source and one remote
// flag; the ticker view's one line. The app root and the ticker page take their places when they land.

import { useContext, useEffect, useState, type ReactNode } from "react";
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

interface FrameRowProps {
  label: string;
  testId: string;
  data?: Record<`data-${string}`, string>;
  color?: string;
  children: ReactNode;
}

// One labelled value of the frame, the value in the mono font.
function FrameRow({ label, testId, data, color, children }: FrameRowProps) {
  return (
    <p className="shell-frame-row">
      <span className="shell-frame-label">{label}</span>
      <span className="shell-frame-mono" data-testid={testId} {...data} style={color ? { color } : undefined}>
        {children}
      </span>
    </p>
  );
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
            <FrameRow label="view" testId="view-name">
              main
            </FrameRow>
            <FrameRow label="trace" testId="trace-id">
              {traceId}
            </FrameRow>
            <FrameRow label="version" testId="version">
              {version}
            </FrameRow>
            <FrameRow
              label="flags"
              testId="flag-source"
              data={{ "data-source": flags.source, "data-version": String(flags.version) }}
            >
              {flags.source} v{flags.version}
            </FrameRow>
            <FrameRow
              label={REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED}
              testId="flag-price-alert"
              data={{ "data-value": String(priceAlerts) }}
              color={priceAlerts ? "var(--color-up)" : "var(--color-down)"}
            >
              {String(priceAlerts)}
            </FrameRow>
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
