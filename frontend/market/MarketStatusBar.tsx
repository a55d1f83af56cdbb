import { useMarketIndices, type IndexStripEntry, type MarketIndicesOptions } from "./indices";
import { DRAG_REGION_ATTRIBUTE } from "./shellServices";
import { LiveText } from "./LiveText";
import "./market.css";

export function formatIndexChange(changePercent: number): string {
  return `${changePercent > 0 ? "+" : ""}${changePercent.toFixed(2)}%`;
}

function signClass(changePercent: number): string {
  if (changePercent > 0) return "idx-up";
  if (changePercent < 0) return "idx-down";
  return "idx-flat";
}

export interface MarketStatusBarProps {
  isMock: boolean;
  enabled?: boolean;
  onIndexClick?: (entry: IndexStripEntry) => void;
  /** Where the strip fetches from; the application's gateway when left out. */
  gateway?: MarketIndicesOptions["gateway"];
}

export function MarketStatusBar({ isMock, enabled = true, onIndexClick, gateway }: MarketStatusBarProps) {
  const entries = useMarketIndices(enabled, { gateway });
  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };
  return (
    <footer className="status-bar" {...dragRegion}>
      <div className="status-indices">
        {entries.map((entry) => (
          <button
            key={entry.code}
            type="button"
            className={`status-index priority-${entry.priority} ${signClass(entry.changePercent)}`}
            title={`${entry.name} ${entry.price.toFixed(2)}`}
            onClick={() => onIndexClick?.(entry)}
          >
            <span className="status-index-label">{entry.label}</span>
            <LiveText className="status-index-value" text={formatIndexChange(entry.changePercent)} />
          </button>
        ))}
      </div>
      {isMock ? <span className="status-mock-dot" title="行情连接异常,当前为缓存数据" aria-label="行情异常" role="img" /> : null}
    </footer>
  );
}
