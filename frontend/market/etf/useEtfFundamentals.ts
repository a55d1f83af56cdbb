// What a host view needs to show the ETF panel: the fundamentals of its
// asset loaded once (after a zero-delay timer so the view paints first),
// loaded again with force on retry, and a result shown only while it belongs
// to the asset the view shows now.

import { useCallback, useEffect, useRef, useState } from "react";
import { toAssetId, type AssetKey } from "../assets";
import { errorText } from "../errorText";
import { loadEtfFundamentals, type EtfFundamentals } from "./etfFundamentals";
import type { EtfPanelState } from "./EtfFundamentalsPanel";

export interface EtfFundamentalsView {
  value: EtfFundamentals | null;
  state: EtfPanelState;
  error: string | null;
  retry: () => void;
}

export function useEtfFundamentals(asset: AssetKey | null): EtfFundamentalsView {
  const assetId = asset === null || asset.instrumentType !== "etf" ? null : toAssetId(asset);
  const current = useRef<string | null>(assetId);
  current.current = assetId;
  const assetRef = useRef(asset);
  assetRef.current = asset;
  const [result, setResult] = useState<{ id: string | null; value: EtfFundamentals | null; state: EtfPanelState; error: string | null }>({
    id: null,
    value: null,
    state: "idle",
    error: null,
  });

  const load = useCallback((id: string, force: boolean) => {
    setResult({ id, value: null, state: "loading", error: null });
    loadEtfFundamentals(assetRef.current, { force }).then(
      (value) => {
        if (current.current === id) setResult({ id, value, state: "ready", error: null });
      },
      (error: unknown) => {
        if (current.current === id) setResult({ id, value: null, state: "error", error: errorText(error, "ETF基金资料加载失败") });
      },
    );
  }, []);

  useEffect(() => {
    if (assetId === null) return;
    const timer = setTimeout(() => load(assetId, false), 0);
    return () => clearTimeout(timer);
  }, [assetId, load]);

  const retry = useCallback(() => {
    if (current.current !== null) load(current.current, true);
  }, [load]);

  if (result.id !== assetId) return { value: null, state: "idle", error: null, retry };
  return { value: result.value, state: result.state, error: result.error, retry };
}
