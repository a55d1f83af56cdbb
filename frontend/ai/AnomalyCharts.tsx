// The small charts of a stock-anomaly card, drawn as SVG (line 320 x 92, bar
// 320 x 108) or as rows of bars, from the series items that have a value.

import type { ChartData, ChartItem, Sentiment } from "./structured";
import { formatIndicatorValue } from "./structuredText";

export function sentimentColor(sentiment: Sentiment | null): string {
  if (sentiment === "positive") return "var(--color-up)";
  if (sentiment === "negative") return "var(--color-down)";
  return "var(--text-secondary)";
}

type Valued = ChartItem & { value: number };

function valued(series: readonly ChartItem[]): Valued[] {
  return series.filter((item): item is Valued => typeof item.value === "number" && Number.isFinite(item.value));
}

const fixed = (n: number) => n.toFixed(2);

export function linePoints(items: readonly Valued[]): Array<{ x: number; y: number }> {
  const values = items.map((item) => item.value);
  const max = Math.max(...values);
  const min = Math.min(...values);
  const range = max - min || Math.max(1, Math.abs(max) * 0.01);
  const n = items.length;
  return items.map((item, i) => ({
    x: n === 1 ? 8 : 8 + (i * 304) / (n - 1),
    y: 10 + ((max - item.value) * 72) / range,
  }));
}

function LineChart({ chart, items }: { chart: ChartData; items: Valued[] }) {
  const points = linePoints(items);
  const last = points[points.length - 1];
  const color = sentimentColor(items[items.length - 1].sentiment);
  return (
    <svg className="anomaly-chart anomaly-chart-line" viewBox="0 0 320 92" width="100%" preserveAspectRatio="none" role="img" aria-label={`${chart.title}折线图`}>
      <line x1={8} y1={30} x2={312} y2={30} className="anomaly-chart-grid" />
      <line x1={8} y1={62} x2={312} y2={62} className="anomaly-chart-grid" />
      <polyline fill="none" stroke={color} strokeWidth={1.6} points={points.map((p) => `${fixed(p.x)},${fixed(p.y)}`).join(" ")} />
      {points.length >= 2 ? <circle cx={fixed(last.x)} cy={fixed(last.y)} r={2.8} fill={color} /> : null}
    </svg>
  );
}

function barScale(items: readonly Valued[]): number {
  return Math.max(1, ...items.map((item) => Math.abs(item.value)));
}

function BarChart({ chart, items }: { chart: ChartData; items: Valued[] }) {
  const m = barScale(items);
  const slot = 320 / items.length;
  const width = Math.min(28, slot * 0.56);
  return (
    <svg className="anomaly-chart anomaly-chart-bar" viewBox="0 0 320 108" width="100%" role="img" aria-label={`${chart.title}柱状图`}>
      <line x1={6} y1={52} x2={314} y2={52} className="anomaly-chart-axis" />
      {items.map((item, i) => {
        const height = Math.max(2, (Math.abs(item.value) / m) * 38);
        const x = i * slot + (slot - width) / 2;
        return (
          <g key={i}>
            <rect x={fixed(x)} y={fixed(item.value >= 0 ? 52 - height : 52)} width={fixed(width)} height={fixed(height)} rx={2} fill={sentimentColor(item.sentiment)}>
              <title>{`${item.label} ${formatIndicatorValue(item.value, chart.unit)}`}</title>
            </rect>
            <text x={fixed(i * slot + slot / 2)} y={96} textAnchor="middle" className="anomaly-chart-label">
              {item.label}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

function SectorBars({ chart, items }: { chart: ChartData; items: Valued[] }) {
  const m = barScale(items);
  return (
    <div className="anomaly-sector-bars" role="img" aria-label={`${chart.title}条形图`}>
      {items.map((item, i) => (
        <div className="anomaly-sector-row" key={i}>
          <span className="anomaly-sector-name">{item.label}</span>
          <span className="anomaly-sector-track">
            <span
              className="anomaly-sector-fill"
              style={{ width: `${Math.max(4, (Math.abs(item.value) / m) * 50)}%`, background: sentimentColor(item.sentiment) }}
            />
          </span>
          <span className="anomaly-sector-value" style={{ color: sentimentColor(item.sentiment) }}>
            {formatIndicatorValue(item.value, chart.unit)}
          </span>
        </div>
      ))}
    </div>
  );
}

/** The drawing of a chart, or nothing when no item has a value. */
export function AnomalyChart({ chart }: { chart: ChartData }) {
  const items = valued(chart.series);
  if (!items.length) return null;
  if (chart.type === "line") return <LineChart chart={chart} items={items} />;
  if (chart.type === "bar") return <BarChart chart={chart} items={items} />;
  return <SectorBars chart={chart} items={items} />;
}
