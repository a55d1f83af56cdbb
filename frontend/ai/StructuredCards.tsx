// Cards for the structured answers. Every value is service text and is
// rendered as React text; links open only through openExternalUrl.

import { parseLegacyStockCode } from "../market/assets";
import { AnomalyChart, sentimentColor } from "./AnomalyCharts";
import { AI_DISCLAIMER } from "./constants";
import type { StockReference } from "./marketData";
import { openExternalUrl } from "./openExternalUrl";
import type { AnomalySource, DeepAnalysisDocument, PriceAlertFactDocument, StockAnomalyDocument } from "./structured";
import {
  alertFactFollowUp,
  alertFactHeading,
  alertFactLine,
  alertFactTime,
  deepStockLabel,
  evidenceNote,
  formatPercentChange,
  LAYER_STATUS_LABELS,
  sentimentLabel,
  sourcesSummary,
  stockLabel,
} from "./structuredText";

function changeSentiment(value: number | null) {
  if (value === null) return "missing" as const;
  return value > 0 ? ("positive" as const) : value < 0 ? ("negative" as const) : ("neutral" as const);
}

function SourceList({
  sources,
  fallback,
  emptyText,
  noDateText,
  labelPrefix,
}: {
  sources: readonly AnomalySource[];
  fallback: string;
  emptyText: string;
  noDateText: string;
  labelPrefix?: string;
}) {
  return (
    <details className="structured-sources">
      <summary>{sourcesSummary(sources, fallback)}</summary>
      {sources.length === 0 ? (
        <p className="structured-empty">{emptyText}</p>
      ) : (
        <ol>
          {sources.map((source, i) => (
            <li key={i}>
              <button
                type="button"
                className="structured-source"
                aria-label={labelPrefix ? `${labelPrefix}${source.name}` : undefined}
                onClick={() => void openExternalUrl(source.url)}
              >
                <span>{source.name}</span>
                <span className="structured-source-date">{source.dataDate ?? noDateText}</span>
              </button>
            </li>
          ))}
        </ol>
      )}
    </details>
  );
}

export function StockAnomalyCard({ document, onFollowUp }: { document: StockAnomalyDocument; onFollowUp(question: string): void }) {
  const { stock } = document;
  const charts = (["price", "fund_flow", "sector"] as const)
    .map((dimension) => document.points.find((p) => p.dimension === dimension))
    .filter((point) => point?.chartData && point.chartData.series.length > 0);
  return (
    <article className="stock-anomaly-card">
      <header className="structured-header">
        <div>
          <strong>{stock.name}</strong> <span className="structured-code">{stockLabel(stock.market, stock.code)}</span>
          {stock.isStale ? <span className="structured-tag">非当日快照</span> : null}
        </div>
        <div style={{ color: sentimentColor(changeSentiment(stock.changePercent)) }}>
          <span className="structured-price">{stock.price === null ? "无" : stock.price.toFixed(2)}</span>{" "}
          <span>{formatPercentChange(stock.changePercent)}</span>
        </div>
      </header>
      <section className="structured-conclusion">
        <div className="structured-kicker">
          <span>AI · 异动归因</span> <span>{document.dataDate}</span>
        </div>
        <p>{document.conclusion}</p>
      </section>
      {document.points.map((point) => (
        <section className="anomaly-point" key={point.dimension}>
          <div className="anomaly-point-head">
            <span>{point.label}</span>
            <span className={`sentiment-badge sentiment-${point.sentiment}`} style={{ color: sentimentColor(point.sentiment) }}>
              {sentimentLabel(point)}
            </span>
          </div>
          <p>{point.text}</p>
          {point.numbers.length ? (
            <dl className="anomaly-numbers">
              {point.numbers.map((n, i) => (
                <div key={i}>
                  <dt>{n.label}</dt>
                  <dd style={{ color: sentimentColor(n.value === null ? null : n.sentiment) }}>{n.display}</dd>
                </div>
              ))}
            </dl>
          ) : null}
        </section>
      ))}
      {charts.map((point) =>
        point?.chartData ? (
          <section className="anomaly-chart-section" key={`chart-${point.dimension}`}>
            <div className="anomaly-chart-head">
              <span>{point.chartData.title}</span>
              <span>{point.numbers[0]?.display ?? "无"}</span>
            </div>
            <AnomalyChart chart={point.chartData} />
          </section>
        ) : null,
      )}
      <SourceList sources={document.sources} fallback="公开数据" emptyText="无" noDateText="日期无" />
      {document.followUps.length ? (
        <div className="structured-follow-ups" role="group" aria-label="继续追问">
          {document.followUps.map((f) => (
            <button type="button" key={f.id} onClick={() => onFollowUp(f.prompt)}>
              {f.label}
            </button>
          ))}
        </div>
      ) : null}
      <p className="ai-disclaimer">{AI_DISCLAIMER}</p>
    </article>
  );
}

export function DeepAnalysisCard({ document }: { document: DeepAnalysisDocument }) {
  return (
    <article className="deep-analysis-card">
      <header className="structured-header">
        <div>
          <strong>{document.stock.name}</strong> <span className="structured-code">{deepStockLabel(document)}</span>
          {document.isStale ? <span className="structured-tag">缓存数据</span> : null}
          {document.degraded ? <span className="structured-tag">部分降级</span> : null}
        </div>
      </header>
      <div className="structured-kicker">
        <span>AI · 深度分析</span> <span>{document.dataDate ?? "报告日期未取到"}</span>
      </div>
      <p className="deep-basis">报告依据：{document.reportBasis}</p>
      {document.warnings.length ? (
        <details className="deep-warnings">
          <summary>数据提示（{document.warnings.length}）</summary>
          <ul>
            {document.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </details>
      ) : null}
      {document.layers.map((layer) => (
        <details className={`deep-layer deep-layer-${layer.status}`} key={layer.id}>
          <summary>
            <span className="deep-layer-order">{String(layer.order).padStart(2, "0")}</span>
            <span className="deep-layer-title">{layer.title}</span>
            <span className="deep-layer-status">{LAYER_STATUS_LABELS[layer.status]}</span>
          </summary>
          <p>{layer.focus}</p>
          <h4>证据</h4>
          <ul className="deep-evidence">
            {layer.evidence.map((item, i) => {
              const note = evidenceNote(item);
              return (
                <li key={i}>
                  <span>{item.label}</span>
                  <span className={item.missing ? "deep-evidence-missing" : undefined}>{item.value}</span>
                  {note ? <small>{note}</small> : null}
                </li>
              );
            })}
          </ul>
          <h4>该想的问题</h4>
          <ol>
            {layer.questions.map((q, i) => (
              <li key={i}>{q}</li>
            ))}
          </ol>
        </details>
      ))}
      <SourceList
        sources={document.sources}
        fallback="公开财报数据"
        emptyText={document.missingValueText}
        noDateText="日期未取到"
        labelPrefix="打开来源："
      />
      <p className="ai-disclaimer">{AI_DISCLAIMER}</p>
    </article>
  );
}

export function PriceAlertFactCard({
  document,
  onFollowUp,
}: {
  document: PriceAlertFactDocument;
  onFollowUp(question: string, stock: StockReference): void;
}) {
  return (
    <article className="price-alert-fact-card">
      <header className="structured-header">
        <strong>{alertFactHeading(document)}</strong>
        <span className="structured-code">{alertFactTime(document.occurredAt)}</span>
      </header>
      <ul>
        {document.items.map((item, i) => {
          const key = parseLegacyStockCode(item.code, item.market);
          const stock: StockReference = { code: item.code, name: item.name, market: item.market, instrumentType: key?.instrumentType ?? "stock" };
          return (
            <li key={i}>
              <p>{alertFactLine(item)}</p>
              <button type="button" className="structured-pill" onClick={() => onFollowUp(alertFactFollowUp(item), stock)}>
                看看它今天为什么动
              </button>
            </li>
          );
        })}
      </ul>
    </article>
  );
}
