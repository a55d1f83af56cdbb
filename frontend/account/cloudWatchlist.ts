// Keeps a signed-in user's watchlist in step with the account service:
// optimistic concurrency on `updated_at`, a persisted log of changes the
// service has not acknowledged (replayed onto whatever list it holds), up to
// three tries on a conflict, and an identity check around every request so
// no reply reaches another user's or session's rows. `useCloudWatchlistSync`
// drives it through the `CloudWatchlistSync` seam.

import { defaultWatchlistEntries, type WatchlistStock } from "../market/watchlist";
import type { CloudSyncContext, CloudSyncSession, CloudWatchlistSync, PendingWatchlistOp } from "../market/useCloudWatchlistSync";
import { accountClient } from "./accountClient";
import {
  WatchlistSyncError,
  invalidResponse,
  loadPendingWatchlistOps,
  parseWatchlistSnapshot,
  replayWatchlistOps,
  savePendingWatchlistOps,
  toCloudItems,
  watchlistFingerprint,
  type CloudWatchlistItem,
  type WatchlistSnapshot,
} from "./cloudWatchlistModel";

export * from "./cloudWatchlistModel";
export { clearCloudWatchlistCopy } from "./cloudWatchlistKeys";

export const WATCHLIST_SAVE_DEBOUNCE_MS = 500;
export const WATCHLIST_SYNC_RETRY_MS = 15000;
export const WATCHLIST_PUT_ATTEMPTS = 3;

export type PutResult = { conflict: boolean; snapshot: WatchlistSnapshot };

export interface WatchlistTransport {
  get(): Promise<WatchlistSnapshot>;
  put(items: readonly CloudWatchlistItem[], updatedAt: string | null): Promise<PutResult>;
}

export type IdentityCheck = () => boolean;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function createWatchlistTransport(accessToken: string): WatchlistTransport {
  const send = async (method: "GET" | "PUT", body?: unknown): Promise<{ status: number; json: unknown }> => {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (method === "PUT") headers["Content-Type"] = "application/json";
    const response = await accountClient.authenticatedFetch(
      "/watchlist",
      { method, headers, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) },
      accessToken,
    );
    let json: unknown;
    try {
      json = await response.json();
    } catch {
      throw invalidResponse(response.status);
    }
    return { status: response.status, json };
  };
  const failure = (status: number, body: unknown): WatchlistSyncError => {
    if (
      !isPlainObject(body) ||
      typeof body.error !== "string" ||
      typeof body.message !== "string" ||
      typeof body.trace_id !== "string" ||
      body.trace_id.length === 0
    ) {
      return invalidResponse(status);
    }
    return new WatchlistSyncError(body.error, body.message, status, body.trace_id);
  };
  return {
    async get() {
      const { status, json } = await send("GET");
      if (status < 200 || status > 299) throw failure(status, json);
      return parseWatchlistSnapshot(json, status);
    },
    async put(items, updatedAt) {
      const { status, json } = await send("PUT", { codes: items, updated_at: updatedAt, schema_version: 2 });
      if (status === 409 && isPlainObject(json) && json.error === "WATCHLIST_CONFLICT") {
        if (typeof json.message !== "string") throw invalidResponse(status);
        return { conflict: true, snapshot: parseWatchlistSnapshot(json, status) };
      }
      if (status < 200 || status > 299) throw failure(status, json);
      return { conflict: false, snapshot: parseWatchlistSnapshot(json, status) };
    },
  };
}

export function assertSyncIdentity(check: IdentityCheck): void {
  if (!check()) throw new WatchlistSyncError("WATCHLIST_SYNC_CANCELLED", "自选同步身份已变化", 0);
}

export async function putWatchlistWithRetry(
  items: readonly CloudWatchlistItem[],
  updatedAt: string | null,
  transport: WatchlistTransport,
  attempts: number,
  check: IdentityCheck,
  merge: (conflict: WatchlistSnapshot) => readonly CloudWatchlistItem[],
): Promise<WatchlistSnapshot> {
  let list = toCloudItems(items);
  let stamp = updatedAt;
  for (let attempt = 0; attempt < attempts; attempt++) {
    assertSyncIdentity(check);
    const result = await transport.put(list, stamp);
    assertSyncIdentity(check);
    if (!result.conflict) return result.snapshot;
    list = toCloudItems(merge(result.snapshot));
    stamp = result.snapshot.updated_at;
  }
  throw new WatchlistSyncError("WATCHLIST_CONFLICT_RETRY_EXHAUSTED", "云端自选持续发生冲突，请稍后重试", 409);
}

export async function syncCloudWatchlistOnInit(
  deviceItems: readonly CloudWatchlistItem[],
  transport: WatchlistTransport,
  check: IdentityCheck,
): Promise<WatchlistSnapshot> {
  assertSyncIdentity(check);
  const service = await transport.get();
  assertSyncIdentity(check);
  const chosen = service.codes.length > 0 ? service.codes : deviceItems;
  if (watchlistFingerprint(toCloudItems(chosen)) === watchlistFingerprint(service.codes)) return service;
  return putWatchlistWithRetry(chosen, service.updated_at, transport, WATCHLIST_PUT_ATTEMPTS, check, (conflict) =>
    conflict.codes.length > 0 ? conflict.codes : deviceItems,
  );
}

/** The app's built-in starting list, which is never uploaded as the user's own. */
function isUntouchedDefault(items: readonly CloudWatchlistItem[]): boolean {
  return items.length > 0 && watchlistFingerprint(toCloudItems(items)) === watchlistFingerprint(toCloudItems(defaultWatchlistEntries()));
}

function isCancelled(error: unknown): boolean {
  return error instanceof WatchlistSyncError && error.code === "WATCHLIST_SYNC_CANCELLED";
}

interface SeqOp {
  seq: number;
  op: PendingWatchlistOp;
}

export interface CloudSyncOptions {
  makeTransport?: (accessToken: string) => WatchlistTransport;
}

class Session implements CloudSyncSession {
  private ops: SeqOp[];
  private seq: number;
  private disposed = false;
  private lastUpdatedAt: string | null = null;
  private confirmedFp: string | null = null;
  private rowsFp: string | null = null;
  private rowsItems: CloudWatchlistItem[] = [];
  private queuedSaves = 0;
  private ready = false;
  private chain: Promise<void> = Promise.resolve();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly transport: WatchlistTransport;
  private readonly context: CloudSyncContext;

  constructor(context: CloudSyncContext, options: CloudSyncOptions) {
    this.context = context;
    this.transport = (options.makeTransport ?? createWatchlistTransport)(context.accessToken);
    this.ops = loadPendingWatchlistOps(context.userId).map((op, i) => ({ seq: i + 1, op }));
    this.seq = this.ops.length;
  }

  private readonly holds = (): boolean => !this.disposed && this.context.isCurrent();

  private storeOps(): void {
    savePendingWatchlistOps(
      this.context.userId,
      this.ops.map((entry) => entry.op),
    );
  }

  pendingOps(): readonly PendingWatchlistOp[] {
    return this.ops.map((entry) => entry.op);
  }

  replayPending(items: readonly unknown[]): readonly unknown[] {
    return replayWatchlistOps(toCloudItems(items), this.pendingOps());
  }

  record(op: PendingWatchlistOp): void {
    this.seq += 1;
    this.ops.push({ seq: this.seq, op });
    this.storeOps();
  }

  async firstSync(deviceList: readonly unknown[]): Promise<readonly unknown[]> {
    this.ready = false;
    let device = toCloudItems(deviceList);
    if (isUntouchedDefault(device)) device = [];
    let snapshot = await syncCloudWatchlistOnInit(device, this.transport, this.holds);
    let applied = 0;
    for (;;) {
      assertSyncIdentity(this.holds);
      const fresh = this.ops.filter((entry) => entry.seq > applied).map((entry) => entry.op);
      if (fresh.length === 0) break;
      applied = this.seq;
      const replayed = replayWatchlistOps(snapshot.codes, fresh);
      if (watchlistFingerprint(replayed) === watchlistFingerprint(snapshot.codes)) continue;
      snapshot = await putWatchlistWithRetry(replayed, snapshot.updated_at, this.transport, WATCHLIST_PUT_ATTEMPTS, this.holds, (conflict) =>
        replayWatchlistOps(conflict.codes, fresh),
      );
    }
    assertSyncIdentity(this.holds);
    this.lastUpdatedAt = snapshot.updated_at;
    this.confirmedFp = watchlistFingerprint(snapshot.codes);
    this.rowsFp = this.confirmedFp;
    this.rowsItems = snapshot.codes;
    this.ops = [];
    this.seq = 0;
    this.storeOps();
    this.ready = true;
    return snapshot.codes;
  }

  rowsChanged(rows: readonly WatchlistStock[]): void {
    if (!this.ready || this.disposed) return;
    const items = toCloudItems(rows);
    const fp = watchlistFingerprint(items);
    if (fp === this.rowsFp) return; // quotes only: the list itself is unchanged
    this.rowsFp = fp;
    this.rowsItems = items;
    this.cancelTimers();
    if (fp === this.confirmedFp) return;
    this.scheduleSave(items, fp);
  }

  private scheduleSave(items: CloudWatchlistItem[], fp: string): void {
    const upTo = this.seq;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.queueSave(items, fp, upTo);
    }, WATCHLIST_SAVE_DEBOUNCE_MS);
  }

  private queueSave(items: CloudWatchlistItem[], fp: string, upTo: number): void {
    this.queuedSaves += 1;
    this.chain = this.chain.then(async () => {
      await this.runSave(items, fp, upTo);
      this.queuedSaves -= 1;
      this.saveRowsIfServiceDiffers();
    });
  }

  // A change made while a save was in flight may have brought the rows back
  // to the list confirmed before it; once the service holds the list that
  // save sent, those rows need a save of their own.
  private saveRowsIfServiceDiffers(): void {
    if (!this.ready || !this.holds() || this.queuedSaves > 0) return;
    if (this.saveTimer !== null || this.retryTimer !== null) return;
    if (this.rowsFp === null || this.rowsFp === this.confirmedFp) return;
    this.scheduleSave(this.rowsItems, this.rowsFp);
  }

  private async runSave(items: CloudWatchlistItem[], fp: string, upTo: number): Promise<void> {
    if (!this.holds() || this.rowsFp !== fp) return;
    const recorded = this.ops.filter((entry) => entry.seq <= upTo).map((entry) => entry.op);
    try {
      const snapshot = await putWatchlistWithRetry(items, this.lastUpdatedAt, this.transport, WATCHLIST_PUT_ATTEMPTS, this.holds, (conflict) =>
        replayWatchlistOps(conflict.codes, recorded),
      );
      if (!this.holds()) return;
      this.lastUpdatedAt = snapshot.updated_at;
      this.confirmedFp = watchlistFingerprint(snapshot.codes);
      this.ops = this.ops.filter((entry) => entry.seq > upTo);
      this.storeOps();
      if (this.confirmedFp !== fp) {
        const later = this.ops.map((entry) => entry.op);
        this.context.applyServerList(replayWatchlistOps(snapshot.codes, later));
      }
    } catch (error) {
      if (isCancelled(error) || !this.holds() || this.rowsFp !== fp) return;
      console.warn("[useStocks] 云端自选保存失败，将稍后重试", error);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.queueSave(items, fp, upTo);
      }, WATCHLIST_SYNC_RETRY_MS);
    }
  }

  private cancelTimers(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.saveTimer = null;
    this.retryTimer = null;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelTimers();
  }
}

export function createCloudWatchlistSync(options: CloudSyncOptions = {}): CloudWatchlistSync {
  return { open: (context) => new Session(context, options) };
}

/** The sync the app wires into `useStocks`. */
export const cloudWatchlistSync: CloudWatchlistSync = createCloudWatchlistSync();
