// The page of the window "ticker": one watchlist row at a time in a small
// draggable chip that slides to the next row at the chosen interval, fits
// its window to the text and remembers where it was dragged.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { emit, isDesktopShell, listen } from "./bridge";
import { TICKER_POSITION_KEY, type TickerData } from "./tickerWindow";
import { formatTrayTitle, type TitleRow } from "./trayTitle";
import { DRAG_REGION_ATTRIBUTE } from "./backgroundDrag";
import { currentWindow } from "./window";
import "./ticker.css";

export const TICKER_SWAP_MS = 320;
export const TICKER_HEIGHT = 24;
const DEFAULT_INTERVAL_MS = 3000;

export const formatTickerItem = (row: TitleRow): string => formatTrayTitle(row);

export interface TickerAppProps {
  /** The analytics hook of the page; the bootstrap passes the real one. */
  trackEvent?: (name: string, payload: Record<string, unknown>) => void;
}

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

export function TickerApp({ trackEvent }: TickerAppProps = {}) {
  const [rows, setRows] = useState<readonly TitleRow[]>([]);
  const [intervalMs, setIntervalMs] = useState(DEFAULT_INTERVAL_MS);
  const [index, setIndex] = useState(0);
  const [sliding, setSliding] = useState(false);
  const chip = useRef<HTMLDivElement>(null);
  const rowCount = useRef(0);
  rowCount.current = rows.length;

  useEffect(() => {
    try {
      trackEvent?.("page_view", { page: "ticker", source: "ticker_window" });
    } catch {
      // Analytics never stop the ticker.
    }
    // Reported once per mount of the page.
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let stopped = false;
    let unlisten: (() => void) | undefined;
    listen<Partial<TickerData<TitleRow>> | null>("ticker:data", (event) => {
      const payload = event.payload ?? {};
      setRows(Array.isArray(payload.stocks) ? payload.stocks : []);
      const ms = payload.intervalMs;
      setIntervalMs(typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_INTERVAL_MS);
    }).then((stop) => {
      if (stopped) {
        stop();
        return;
      }
      unlisten = stop;
      emit("ticker:ready").catch(() => {});
    });
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, []);

  // The step after a tick is not cancelled by a restart: it reduces the
  // index by the row count at the moment it runs.
  useEffect(() => {
    if (rows.length < 2) return;
    const timer = setInterval(() => {
      setSliding(true);
      setTimeout(() => {
        setIndex((i) => (rowCount.current > 0 ? (i + 1) % rowCount.current : 0));
        setSliding(false);
      }, TICKER_SWAP_MS);
    }, intervalMs);
    return () => clearInterval(timer);
  }, [rows.length, intervalMs]);

  useEffect(() => {
    if (rows.length > 0 && index >= rows.length) {
      const timer = setTimeout(() => setIndex(0), 0);
      return () => clearTimeout(timer);
    }
  }, [rows.length, index]);

  const shown = rows.length > 0 ? rows[Math.min(index, rows.length - 1)] : null;

  useLayoutEffect(() => {
    if (!isDesktopShell() || !chip.current) return;
    const width = Math.ceil(chip.current.getBoundingClientRect().width);
    if (width <= 0) return;
    currentWindow()
      .setSize(width, TICKER_HEIGHT, "logical")
      .catch(() => {});
  }, [rows, index]);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let stopped = false;
    let unlisten: (() => void) | undefined;
    const win = currentWindow();
    win
      .onMoved((position) => {
        win
          .scaleFactor()
          .then((scale) => {
            localStorage.setItem(
              TICKER_POSITION_KEY,
              JSON.stringify({ x: position.x / scale, y: position.y / scale }),
            );
          })
          .catch(() => {});
      })
      .then((stop) => {
        if (stopped) stop();
        else unlisten = stop;
      })
      .catch(() => {});
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, []);

  if (!shown) return <div className="ticker-root" aria-hidden="true" />;
  return (
    <div className="ticker-root">
      <div className="ticker-chip" ref={chip} title="Tavelund · 按住可拖动" {...dragRegion}>
        <div className="ticker-viewport" {...dragRegion}>
          <span className={sliding ? "ticker-item ticker-item-out" : "ticker-item"}>{formatTickerItem(shown)}</span>
        </div>
      </div>
    </div>
  );
}
