// The full-window search: type a code, a name or pinyin initials, see
// matching securities with price, change and a tiny curve, add or remove.
// A generation counter lets every late answer know it is no longer wanted.
// The panel acts on committed text only: while an input method composes a
// word, the field shows the composition and the panel waits for the word.

import "./search.css";
import { useEffect, useRef, useState } from "react";
import { isComposingInput } from "../../shell/composition";
import { SearchIcon } from "../../shell/icons";
import { toAssetId } from "../assets";
import { latestQuoteCopies, marketGateway } from "../gateway";
import type { AssetQuote, SearchResult } from "../quoteTypes";
import { DRAG_REGION_ATTRIBUTE } from "../shellServices";
import { trackEvent } from "../usage";
import { Sparkline, loadSparkline } from "./sparkline";

export const SEARCH_DEBOUNCE_MS = 150;
export const SEARCH_LIMIT = 10;
export const SPARKLINE_WORKERS = 4;
export const WARM_UP_QUERY = "__warm__";

/** A result as handed to the watchlist: its fields, open to callers that read more of them. */
export type PickedResult = SearchResult & { readonly [field: string]: unknown };

export interface SearchPanelProps {
  onClose: () => void;
  onAdd: (result: PickedResult) => void;
  onRemove: (assetId: string) => void;
  hasStock: (result: SearchResult) => boolean;
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** One entry per asset id: the place of its first occurrence, the data of its last. */
export function mergeByAssetId(results: readonly SearchResult[]): SearchResult[] {
  const order: string[] = [];
  const latest = new Map<string, SearchResult>();
  for (const result of results) {
    const id = toAssetId(result);
    if (!latest.has(id)) order.push(id);
    latest.set(id, result);
  }
  return order.map((id) => latest.get(id)!);
}

function queryLength(trimmed: string): number {
  return Math.min(trimmed.length, 200);
}

export function SearchPanel({ onClose, onAdd, onRemove, hasStock }: SearchPanelProps) {
  // What the field shows (a composition included), and the committed text searched for.
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [quotes, setQuotes] = useState<Map<string, AssetQuote>>(new Map());
  const [curves, setCurves] = useState<Map<string, number[]>>(new Map());
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The trimmed query whose search has finished: until the current one has,
  // the panel reads "searching", never "no match" (the render that follows a
  // keystroke comes before the effect that sets loading).
  const [answered, setAnswered] = useState<string | null>(null);
  const generation = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    input.current?.focus();
    marketGateway.searchStocks(WARM_UP_QUERY, { limit: 1 }).catch(() => undefined);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      generation.current += 1;
    };
  }, []);

  useEffect(() => {
    const run = ++generation.current;
    const current = () => generation.current === run;
    const trimmed = query.trim();
    setQuotes(new Map());
    setCurves(new Map());
    if (trimmed === "") {
      setResults([]);
      setLoading(false);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    const timer = setTimeout(async () => {
      try {
        const answer = await marketGateway.searchStocks(trimmed, { limit: SEARCH_LIMIT });
        if (!current()) return;
        const merged = mergeByAssetId(answer);
        setResults(merged);
        setAnswered(trimmed);
        trackEvent("search_query", { query_len: queryLength(trimmed), has_result: merged.length > 0 });
        if (merged.length > 0) {
          // The page's latest copies show at once; the refetch spacing only decides when fresh ones come.
          setQuotes(latestQuoteCopies(merged));
          marketGateway.fetchQuotes(merged).then(
            (fetched) => {
              if (current()) setQuotes((before) => new Map([...before, ...fetched.map((quote) => [toAssetId(quote), quote] as const)]));
            },
            () => undefined,
          );
          const queue = [...merged];
          const worker = async () => {
            while (queue.length > 0 && current()) {
              const result = queue.shift()!;
              const points = await loadSparkline(result, current);
              if (points && points.length > 0 && current()) {
                setCurves((before) => new Map(before).set(toAssetId(result), points));
              }
            }
          };
          for (let i = 0; i < Math.min(SPARKLINE_WORKERS, merged.length); i += 1) void worker();
        }
      } catch (failure) {
        if (!current()) return;
        console.warn("[SearchPanel] 搜索失败", failure);
        trackEvent("search_query", { query_len: queryLength(trimmed), has_result: false });
        setError("搜索失败，请检查网络");
        setResults([]);
        setAnswered(trimmed);
      }
      if (current()) setLoading(false);
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const trimmed = query.trim();
  let body: React.ReactNode;
  if (trimmed === "") body = <div className="search-hint">输入代码、名称或拼音首字母搜索</div>;
  else if (loading || answered !== trimmed) body = <div className="search-hint">搜索中...</div>;
  else if (error) body = <div className="search-hint">{error}</div>;
  else if (results.length === 0) body = <div className="search-hint">未找到匹配的股票</div>;
  else
    body = results.map((result, index) => {
      const id = toAssetId(result);
      const quote = quotes.get(id);
      const curve = curves.get(id);
      const percent = quote && finite(quote.changePercent) ? quote.changePercent : null;
      const price = quote && finite(quote.price) ? quote.price : null;
      const up = percent !== null ? percent >= 0 : curve && curve.length > 0 ? curve[curve.length - 1] >= curve[0] : true;
      const tone = percent === null ? "" : percent > 0 ? " is-up" : percent < 0 ? " is-down" : "";
      const added = hasStock(result);
      return (
        <div key={id} className="search-result-row">
          <div className="search-result-info">
            <span className="search-result-name">{result.name}</span>
            <span className="search-result-code">
              {result.market.toUpperCase()} {result.code}
            </span>
          </div>
          <div className="search-result-sparkline">{curve && <Sparkline points={curve} up={up} />}</div>
          <div className="search-result-quote">
            <span className={`search-result-price${price !== null ? tone : ""}`}>{price !== null ? price.toFixed(2) : "—"}</span>
            <span className={`search-result-change${tone}`}>{percent !== null ? `${percent >= 0 ? "+" : ""}${percent.toFixed(2)}%` : "—"}</span>
          </div>
          <button
            type="button"
            className={`search-add-btn${added ? " added" : ""}`}
            title={added ? "移除自选" : "加入自选"}
            onClick={() => {
              trackEvent("search_result_click", { rank: Math.min(index, 99), market: result.market, code: result.code });
              if (added) onRemove(id);
              else onAdd({ ...result });
            }}
          >
            {added ? "−" : "+"}
          </button>
        </div>
      );
    });

  return (
    <div className="search-panel">
      <div className="search-input-row" {...{ [DRAG_REGION_ATTRIBUTE]: "" }}>
        <SearchIcon size={14} />
        <input
          ref={input}
          className="search-input"
          type="text"
          placeholder="代码 / 名称 / 拼音首字母"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            if (!isComposingInput(event)) setQuery(event.target.value);
          }}
          // The engine may insert the committed word while the composition
          // still counts as open: its end commits what the field holds.
          onCompositionEnd={(event) => setQuery(event.currentTarget.value)}
        />
        <button type="button" className="search-close-btn" onClick={onClose}>
          取消
        </button>
      </div>
      <div className="search-results">{body}</div>
    </div>
  );
}
