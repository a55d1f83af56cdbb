// The ETF panel with its loading wired in, for a host view that shows one
// asset at a time (the stock detail).

import type { AssetKey } from "../assets";
import { EtfFundamentalsPanel } from "./EtfFundamentalsPanel";
import { useEtfFundamentals } from "./useEtfFundamentals";

export function EtfFundamentalsSection({ asset }: { asset: AssetKey }) {
  const view = useEtfFundamentals(asset);
  return <EtfFundamentalsPanel value={view.value} state={view.state} error={view.error} onRetry={view.retry} />;
}
