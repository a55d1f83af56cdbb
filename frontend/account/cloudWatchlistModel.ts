// The cloud watchlist's data: its items, snapshots and errors, the pending
// operation log and its replay onto a list from the service.

import { normalizeAssetKey, parseAssetId, parseLegacyStockCode, toAssetId, type AssetKey } from "../market/assets";
import type { PendingWatchlistOp } from "../market/useCloudWatchlistSync";
import { pendingWatchlistKey } from "./cloudWatchlistKeys";
import { readItem, removeItem, writeItem } from "./storage";

export type { PendingWatchlistOp } from "../market/useCloudWatchlistSync";

export interface CloudWatchlistItem {
  market: AssetKey["market"];
  symbol: string;
  instrumentType: AssetKey["instrumentType"];
  venue?: string;
  currency: AssetKey["currency"];
  providerIds: AssetKey["providerIds"];
  code: string;
  pinned: boolean;
  order: number;
}

export interface WatchlistSnapshot {
  codes: CloudWatchlistItem[];
  updated_at: string | null;
}

export class WatchlistSyncError extends Error {
  readonly code: string;
  readonly status: number;
  readonly traceId: string | null;

  constructor(code: string, message: string, status: number, traceId: string | null = null) {
    super(message);
    this.name = "WatchlistSyncError";
    this.code = code;
    this.status = status;
    this.traceId = traceId;
  }
}

export const invalidResponse = (status: number, traceId: string | null = null) =>
  new WatchlistSyncError("WATCHLIST_INVALID_RESPONSE", "云端自选格式异常", status, traceId);

function providerIdsInOrder(ids: AssetKey["providerIds"]): AssetKey["providerIds"] {
  return {
    eastmoney: ids.eastmoney,
    ...(ids.tencent ? { tencent: { quote: ids.tencent.quote, kline: ids.tencent.kline } } : {}),
    ...(ids.sina !== undefined ? { sina: ids.sina } : {}),
  };
}

/** The service's item form of an asset, properties in their fixed order. */
export function toCloudItem(asset: AssetKey, pinned: boolean, order: number): CloudWatchlistItem {
  return {
    market: asset.market,
    symbol: asset.symbol,
    instrumentType: asset.instrumentType,
    ...(asset.venue !== undefined ? { venue: asset.venue } : {}),
    currency: asset.currency,
    providerIds: providerIdsInOrder(asset.providerIds),
    code: asset.symbol,
    pinned,
    order,
  };
}

/** Any list of rows, entries or items as cloud items (identity, pin and order; position when no order). */
export function toCloudItems(list: readonly unknown[]): CloudWatchlistItem[] {
  const out: CloudWatchlistItem[] = [];
  list.forEach((value, index) => {
    const asset = normalizeAssetKey(value);
    if (!asset) return;
    const record = value as { pinned?: unknown; order?: unknown };
    const order = typeof record.order === "number" && Number.isSafeInteger(record.order) && record.order >= 0 ? record.order : index;
    out.push(toCloudItem(asset, record.pinned === true, order));
  });
  return out;
}

export function watchlistFingerprint(items: readonly CloudWatchlistItem[]): string {
  return JSON.stringify(
    items.map((item) => ({
      market: item.market,
      symbol: item.symbol,
      instrumentType: item.instrumentType,
      ...(item.venue !== undefined ? { venue: item.venue } : {}),
      currency: item.currency,
      providerIds: item.providerIds,
      code: item.code,
      pinned: item.pinned,
      order: item.order,
    })),
  );
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The items of a reply, or null when any element is bad or an asset comes twice. */
export function parseCloudItems(value: unknown): CloudWatchlistItem[] | null {
  if (!Array.isArray(value)) return null;
  const seen = new Set<string>();
  const out: CloudWatchlistItem[] = [];
  for (const element of value) {
    if (!isPlainObject(element)) return null;
    const asset = normalizeAssetKey(element);
    if (!asset) return null;
    if (element.code !== undefined && element.code !== asset.symbol) return null;
    if (typeof element.pinned !== "boolean") return null;
    if (typeof element.order !== "number" || !Number.isSafeInteger(element.order) || element.order < 0) return null;
    const id = toAssetId(asset);
    if (seen.has(id)) return null;
    seen.add(id);
    out.push(toCloudItem(asset, element.pinned, element.order));
  }
  return out;
}

export function parseWatchlistSnapshot(body: unknown, status: number): WatchlistSnapshot {
  if (!isPlainObject(body)) throw invalidResponse(status);
  const traceId = typeof body.trace_id === "string" && body.trace_id.length > 0 ? body.trace_id : null;
  if (traceId === null || !(body.updated_at === null || typeof body.updated_at === "string")) throw invalidResponse(status, traceId);
  const codes = parseCloudItems(body.codes);
  if (codes === null) throw invalidResponse(status, traceId);
  return { codes, updated_at: body.updated_at };
}

// ---- ordering and replay ----

/** Pinned items first, then the others, each block renumbered from 0 in list order. */
export function normalizeCloudOrder(items: readonly CloudWatchlistItem[]): CloudWatchlistItem[] {
  const renumber = (block: CloudWatchlistItem[]) => block.map((item, order) => ({ ...item, order }));
  return [...renumber(items.filter((item) => item.pinned)), ...renumber(items.filter((item) => !item.pinned))];
}

const idOf = (item: CloudWatchlistItem) => toAssetId(item);

export function replayWatchlistOps(items: readonly CloudWatchlistItem[], operations: readonly PendingWatchlistOp[]): CloudWatchlistItem[] {
  let list = normalizeCloudOrder(items);
  for (const op of operations) {
    switch (op.type) {
      case "clear":
        list = [];
        break;
      case "add": {
        const id = toAssetId(op.asset);
        if (list.some((item) => idOf(item) === id)) break;
        const pinnedCount = list.filter((item) => item.pinned).length;
        list = [...list.slice(0, pinnedCount), toCloudItem(op.asset, false, 0), ...list.slice(pinnedCount)];
        break;
      }
      case "remove":
        list = list.filter((item) => idOf(item) !== op.assetId);
        break;
      case "set-pin": {
        const found = list.find((item) => idOf(item) === op.assetId);
        if (!found) break;
        const rest = list.filter((item) => item !== found);
        const moved = { ...found, pinned: op.pinned };
        if (op.pinned) {
          list = [moved, ...rest];
        } else {
          const pinnedCount = rest.filter((item) => item.pinned).length;
          list = [...rest.slice(0, pinnedCount), moved, ...rest.slice(pinnedCount)];
        }
        break;
      }
      case "reorder": {
        const found = list.find((item) => idOf(item) === op.assetId);
        if (!found || list.length < 2) break;
        const target = Math.min(Math.max(op.targetIndex, 0), list.length - 1);
        const rest = list.filter((item) => item !== found);
        rest.splice(target, 0, { ...found, pinned: op.pinned });
        list = rest;
        break;
      }
    }
    list = normalizeCloudOrder(list);
  }
  return list;
}

// ---- the stored log ----

function parseOpAssetId(record: Record<string, unknown>): string | null {
  const parsed = parseAssetId(record.assetId);
  if (parsed) return `${parsed.market}:${parsed.symbol}`;
  const legacy = typeof record.code === "string" ? parseLegacyStockCode(record.code) : null;
  return legacy ? toAssetId(legacy) : null;
}

export function parsePendingWatchlistOp(value: unknown): PendingWatchlistOp | null {
  if (!isPlainObject(value)) return null;
  switch (value.type) {
    case "clear":
      return { type: "clear" };
    case "add": {
      const asset = normalizeAssetKey(value.asset) ?? (typeof value.code === "string" ? parseLegacyStockCode(value.code) : null);
      return asset ? { type: "add", asset } : null;
    }
    case "remove":
    case "set-pin":
    case "reorder": {
      const assetId = parseOpAssetId(value);
      if (assetId === null) return null;
      if (value.type === "remove") return { type: "remove", assetId };
      if (typeof value.pinned !== "boolean") return null;
      if (value.type === "set-pin") return { type: "set-pin", assetId, pinned: value.pinned };
      const target = value.targetIndex;
      if (typeof target !== "number" || !Number.isSafeInteger(target) || target < 0) return null;
      return { type: "reorder", assetId, targetIndex: target, pinned: value.pinned };
    }
    default:
      return null;
  }
}

export function loadPendingWatchlistOps(userId: string): PendingWatchlistOp[] {
  const text = readItem(pendingWatchlistKey(userId));
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(parsePendingWatchlistOp).filter((op): op is PendingWatchlistOp => op !== null);
  } catch {
    return [];
  }
}

export function savePendingWatchlistOps(userId: string, operations: readonly PendingWatchlistOp[]): void {
  if (operations.length === 0) removeItem(pendingWatchlistKey(userId));
  else writeItem(pendingWatchlistKey(userId), JSON.stringify(operations));
}
