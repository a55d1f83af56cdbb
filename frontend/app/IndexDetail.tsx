// The detail of an index of the strip. It follows the strip's entry of its
// code, so a poll that moves the strip renders this view with the strip, not
// the app root that opened it. The index's own quote (its previous close, its
// range) is read when the view opens, and again only until one is found:
// reading it writes the quote copies that wait.

import { useRef } from "react";
import { useShownIndexEntry, type IndexStripEntry } from "../market/indices";
import type { AssetQuote } from "../market/quoteTypes";
import { indexDetailRecord, indexMarket, indexQuoteOf } from "./detailRecords";
import type { StockDetailProps } from "./viewContracts";
import { StockDetail } from "./views";

export interface IndexDetailProps extends Pick<StockDetailProps, "onClose" | "onAskAi"> {
  /** The entry as it was clicked; the strip's current one of its code takes over. */
  item: IndexStripEntry;
}

export function IndexDetail({ item, onClose, onAskAi }: IndexDetailProps) {
  const entry = useShownIndexEntry(item.code) ?? item;
  const copy = useRef<{ code: string; quote: AssetQuote | null } | null>(null);
  if (copy.current?.code !== entry.code || copy.current.quote === null) {
    copy.current = { code: entry.code, quote: indexQuoteOf(entry) };
  }
  const stock = indexDetailRecord(entry, copy.current.quote);
  if (!stock) return null;
  return <StockDetail stock={stock} marketOverride={indexMarket(entry.code)} isIndex onClose={onClose} onAskAi={onAskAi} />;
}
