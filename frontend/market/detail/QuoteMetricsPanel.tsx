// Seven quote cells under the chart; a changed number flashes its direction.

import { useEffect, useRef, useState } from "react";
import { hasReceivedQuote, type WatchlistStock } from "../watchlist";
import { formatAmount, formatPrice, formatTurnover, formatVolume } from "./metricsFormat";

export const METRIC_FLASH_MS = 380;

interface Cell {
  key: string;
  label: string;
  value: number | null | undefined;
  text: string;
}

// A row that has not taken a quote carries placeholders: every cell reads "--".
function cellsOf(quoted: WatchlistStock): Cell[] {
  const stock: Partial<WatchlistStock> & Pick<WatchlistStock, "market"> = hasReceivedQuote(quoted) ? quoted : { market: quoted.market };
  return [
    { key: "open", label: "今开", value: stock.open, text: formatPrice(stock.open) },
    { key: "high", label: "最高", value: stock.high, text: formatPrice(stock.high) },
    { key: "low", label: "最低", value: stock.low, text: formatPrice(stock.low) },
    { key: "prevClose", label: "昨收", value: stock.prevClose, text: formatPrice(stock.prevClose) },
    { key: "volume", label: "成交量", value: stock.volume, text: formatVolume(stock.volume, stock.market) },
    { key: "amount", label: "成交额", value: stock.amount, text: formatAmount(stock.amount) },
    { key: "turnoverRate", label: "换手率", value: stock.turnoverRate, text: formatTurnover(stock.turnoverRate) },
  ];
}

function defined(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function QuoteMetricsPanel({ stock }: { stock: WatchlistStock }) {
  const cells = cellsOf(stock);
  const previous = useRef<Record<string, number | null | undefined>>({});
  const timers = useRef<Record<string, ReturnType<typeof setTimeout>>>({});
  const [flash, setFlash] = useState<Record<string, "is-up" | "is-down">>({});

  const signature = cells.map((cell) => String(cell.value)).join("|");
  useEffect(() => {
    const changes: Record<string, "is-up" | "is-down"> = {};
    for (const cell of cells) {
      const before = previous.current[cell.key];
      if (defined(before) && defined(cell.value) && before !== cell.value) {
        changes[cell.key] = cell.value > before ? "is-up" : "is-down";
        clearTimeout(timers.current[cell.key]);
        timers.current[cell.key] = setTimeout(() => {
          setFlash((now) => {
            const rest = { ...now };
            delete rest[cell.key];
            return rest;
          });
        }, METRIC_FLASH_MS);
      }
      previous.current[cell.key] = cell.value;
    }
    if (Object.keys(changes).length > 0) setFlash((now) => ({ ...now, ...changes }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);

  useEffect(() => () => Object.values(timers.current).forEach(clearTimeout), []);

  return (
    <div className="quote-metrics">
      {cells.map((cell) => (
        <div key={cell.key} className={`quote-metric${flash[cell.key] ? ` ${flash[cell.key]}` : ""}`}>
          <span className="quote-metric-label">{cell.label}</span>
          <span className="quote-metric-value">{cell.text}</span>
        </div>
      ))}
    </div>
  );
}
