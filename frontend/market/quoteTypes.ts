import { noteCarriedKey, type AssetKey, type InstrumentType, type Market } from "./assets";

/** A quote as the gateway returns and publishes it. */
export interface AssetQuote extends AssetKey {
  readonly code: string;
  readonly name: string;
  readonly price: number | null;
  readonly change: number | null;
  readonly changePercent: number | null;
  readonly open: number | null;
  readonly high: number | null;
  readonly low: number | null;
  readonly preClose: number | null;
  readonly volume: number | null;
  readonly amount: number | null;
  readonly turnoverRate: number | null;
  readonly quoteTime: string;
  readonly source: string;
  readonly isStale: boolean;
}

export interface SearchResult extends AssetKey {
  readonly code: string;
  readonly name: string;
  readonly pinyin?: string;
  readonly initials?: string;
}

export interface QuoteSourceCapabilities {
  readonly markets: readonly Market[];
  readonly quote: true;
  readonly maxBatchSize: number;
}

export interface QuoteSource {
  readonly name: string;
  readonly capabilities: QuoteSourceCapabilities;
  fetchAssetQuotes(assets: readonly AssetKey[]): Promise<AssetQuote[]>;
}

export interface SearchRequest {
  readonly limit: number;
  readonly markets: readonly string[];
}

export interface SearchSource {
  readonly name: string;
  readonly capabilities: { readonly markets: readonly Market[]; readonly maxBatchSize: number };
  search(query: string, request: SearchRequest): Promise<SearchResult[]>;
}

export type { InstrumentType };

export function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** Lays the identity of `asset` over a quote-shaped record, fields in the fixed order. */
export function buildAssetQuote(
  asset: AssetKey,
  fields: Omit<AssetQuote, keyof AssetKey | "code">,
): AssetQuote {
  const quote: AssetQuote = Object.freeze({
    market: asset.market,
    symbol: asset.symbol,
    instrumentType: asset.instrumentType,
    ...(asset.venue !== undefined ? { venue: asset.venue } : {}),
    currency: asset.currency,
    providerIds: asset.providerIds,
    code: asset.symbol,
    name: fields.name,
    price: fields.price,
    change: fields.change,
    changePercent: fields.changePercent,
    open: fields.open,
    high: fields.high,
    low: fields.low,
    preClose: fields.preClose,
    volume: fields.volume,
    amount: fields.amount,
    turnoverRate: fields.turnoverRate,
    quoteTime: fields.quoteTime,
    source: fields.source,
    isStale: fields.isStale,
  });
  // Its identity fields are the key's own, so normalising it gives the key back.
  noteCarriedKey(quote, asset);
  return quote;
}
