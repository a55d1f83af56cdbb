// The detail of an index of the strip. It follows the strip's entry of its
// code, so a poll that moves the strip renders this view with the strip, not
// the app root that opened it. The header is the entry's; the cells are the
// index's own quote, read afresh each time the strip publishes a refresh, so
// they agree with the header the refresh brought.

import { useMemo } from "react";
import { useShownIndexEntry, type IndexStripEntry } from "../market/indices";
import { indexDetailRecord, indexMarket, indexQuoteOf } from "./detailRecords";
import type { StockDetailProps } from "./viewContracts";
import { StockDetail } from "./views";

export interface IndexDetailProps extends Pick<StockDetailProps, "onClose" | "onAskAi"> {
  /** The entry as it was clicked; the strip's current one of its code takes over. */
  item: IndexStripEntry;
}

export function IndexDetail({ item, onClose, onAskAi }: IndexDetailProps) {
  const entry = useShownIndexEntry(item.code) ?? item;
  // Each refresh the strip publishes is a new entry; the quote copy it wrote is read with it.
  const stock = useMemo(() => indexDetailRecord(entry, indexQuoteOf(entry)), [entry]);
  if (!stock) return null;
  return <StockDetail stock={stock} marketOverride={indexMarket(entry.code)} isIndex onClose={onClose} onAskAi={onAskAi} />;
}
