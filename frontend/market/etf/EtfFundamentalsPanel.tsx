// The compact ETF panel under the stock detail's chart: five metrics, the
// top holdings as chips and a folded list of notes on gaps and sources.

import type { EtfFundamentals } from "./etfFundamentals";
import { formatFees, formatFundSize, formatPremium, formatPriceLike } from "./etfFormat";
import "./etf.css";

export type EtfPanelState = "idle" | "loading" | "ready" | "error";

export interface EtfFundamentalsPanelProps {
  value: EtfFundamentals | null | undefined;
  state: EtfPanelState;
  error?: string | null;
  onRetry: () => void;
}

const LABEL = "ETF基金资料";

function Metric({ label, value, date }: { label: string; value: string; date?: string }) {
  return (
    <div className="stock-detail-etf-metric" title={date === undefined ? undefined : `截至 ${date}`}>
      <span className="stock-detail-etf-metric-label">{label}</span>
      <span className="stock-detail-etf-metric-value">{value}</span>
    </div>
  );
}

function notesOf(value: EtfFundamentals): string[] {
  const notes: string[] = [];
  if (value.isStale) notes.push("当前展示24小时内陈旧缓存");
  notes.push(...value.warnings, ...value.limitations);
  if (value.missingSections.length > 0) notes.push(`缺口：${value.missingSections.join("、")}`);
  if (value.sources.length > 0) notes.push(`来源：${value.sources.map((source) => source.name).join("、")}`);
  return notes;
}

export function EtfFundamentalsPanel({ value, state, error, onRetry }: EtfFundamentalsPanelProps) {
  if (state === "idle" || state === "loading") {
    return (
      <section className="stock-detail-etf is-status" aria-label={LABEL} aria-busy="true">
        正在读取免费公开基金资料…
      </section>
    );
  }
  if (state === "error" || !value) {
    return (
      <section className="stock-detail-etf is-status" aria-label={LABEL} role="alert">
        <span>{error || "ETF基金资料暂不可用"}</span>
        <button type="button" onClick={onRetry}>
          重试
        </button>
      </section>
    );
  }

  const notes = notesOf(value);
  const holdings = value.holdings.slice(0, 10);
  return (
    <section className={value.degraded ? "stock-detail-etf is-degraded" : "stock-detail-etf"} aria-label={LABEL}>
      <div className="stock-detail-etf-metrics">
        <Metric label="单位净值" value={formatPriceLike(value.navPerShare)} date={value.navAsOf} />
        <Metric label="IOPV" value={formatPriceLike(value.iopv)} date={value.iopvAsOf} />
        <Metric label="溢折价" value={formatPremium(value.premiumDiscountPercent)} date={value.iopvAsOf} />
        <Metric label="基金规模" value={formatFundSize(value.aum, value.aumCurrency)} date={value.aumAsOf} />
        <Metric label="年费率" value={formatFees(value.fees)} />
      </div>
      <div className="stock-detail-etf-holdings">
        <span className="stock-detail-etf-holdings-label">
          前十大持仓{value.holdingsAsOf === undefined ? "" : ` · ${value.holdingsAsOf}`}
        </span>
        {holdings.length === 0 ? (
          <span className="stock-detail-etf-holdings-empty">免费源暂未覆盖</span>
        ) : (
          <div className="stock-detail-etf-chips">
            {holdings.map((holding) => (
              <span className="stock-detail-etf-chip" key={holding.rank}>
                {holding.symbol ?? holding.name}
                {holding.weightPercent === undefined ? "" : ` ${holding.weightPercent.toFixed(2)}%`}
              </span>
            ))}
          </div>
        )}
      </div>
      {notes.length > 0 && (
        <details className="stock-detail-etf-diagnostics">
          <summary>数据说明 · {value.missingSections.length} 项缺口</summary>
          <ul>
            {notes.map((note, index) => (
              <li key={index}>{note}</li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
