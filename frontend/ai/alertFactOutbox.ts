// Triggered price alerts handed to the AI service as facts, so that it can add
// an explaining message to the chat. Batches wait in a per-user outbox in
// local storage (in memory while storage refuses writes) and leave it when the
// service accepts them, or refuses them as invalid (400) or conflicting (409).

import type { EventBus } from "../shell/eventBus";
import { postAlertFacts, AiApiError, type AlertFactBatch } from "./aiApi";
import { aiAccessToken, aiHost } from "./aiHost";

export const ALERT_FACT_OUTBOX_PREFIX = "tavelund_ai_alert_fact_outbox_v1:";
export const ALERT_FACT_OUTBOX_MAX = 500;

const memoryCopies = new Map<string, AlertFactBatch[]>();
const runningDrains = new Map<string, Promise<void>>();

export function resetAlertFactOutboxForTests(): void {
  memoryCopies.clear();
  runningDrains.clear();
}

function isBatchOf(userId: string, entry: unknown): entry is AlertFactBatch {
  if (typeof entry !== "object" || entry === null) return false;
  const batch = entry as Partial<AlertFactBatch>;
  return (
    batch.userId === userId &&
    typeof batch.eventKey === "string" &&
    batch.eventKey !== "" &&
    Array.isArray(batch.items) &&
    batch.items.length > 0
  );
}

export function readOutbox(userId: string): AlertFactBatch[] {
  const memory = memoryCopies.get(userId);
  if (memory) return [...memory];
  let text: string | null = null;
  try {
    text = localStorage.getItem(ALERT_FACT_OUTBOX_PREFIX + userId);
  } catch {
    return [];
  }
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((entry) => isBatchOf(userId, entry)) : [];
  } catch {
    return [];
  }
}

function writeOutbox(userId: string, batches: AlertFactBatch[]): void {
  const kept = batches.slice(-ALERT_FACT_OUTBOX_MAX);
  const key = ALERT_FACT_OUTBOX_PREFIX + userId;
  try {
    if (kept.length === 0) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(kept));
    memoryCopies.delete(userId);
  } catch {
    if (kept.length === 0) memoryCopies.delete(userId);
    else memoryCopies.set(userId, kept);
  }
}

export async function enqueueAlertFact(payload: unknown, bus: EventBus): Promise<void> {
  const userId = (payload as { userId?: unknown } | null)?.userId;
  if (typeof userId !== "string" || !isBatchOf(userId, payload)) throw new Error("invalid alert fact batch");
  const outbox = readOutbox(userId);
  if (!outbox.some((entry) => entry.eventKey === payload.eventKey)) {
    outbox.push(payload);
    writeOutbox(userId, outbox);
  }
  await drainAlertFactOutbox(userId, bus);
}

export function drainAlertFactOutbox(userId: string, bus: EventBus): Promise<void> {
  const running = runningDrains.get(userId);
  if (running) return running;
  const drain = runDrain(userId, bus).finally(() => runningDrains.delete(userId));
  runningDrains.set(userId, drain);
  return drain;
}

async function runDrain(userId: string, bus: EventBus): Promise<void> {
  const { data } = await aiHost().account.getSession();
  const token = aiAccessToken();
  if (!data.session || data.session.user.id !== userId || !token) return;
  if (data.session.access_token !== undefined && data.session.access_token !== token) return;
  for (;;) {
    if (aiAccessToken() !== token) return;
    const outbox = readOutbox(userId);
    if (outbox.length === 0) {
      if (memoryCopies.has(userId)) writeOutbox(userId, []);
      return;
    }
    const batch = outbox[0];
    const remove = () => writeOutbox(userId, readOutbox(userId).filter((entry) => entry.eventKey !== batch.eventKey));
    try {
      const reply = await postAlertFacts(batch, token);
      bus.publish("ai.message-created", { userId, message: reply.message });
      remove();
    } catch (error) {
      if (error instanceof AiApiError && (error.status === 400 || error.status === 409)) {
        console.warn("[ai] 丢弃无法核验的价格提醒事实", batch.eventKey, error);
        remove();
        continue;
      }
      console.warn("[ai] 价格提醒事实待网络恢复后重试", batch.eventKey, error);
      return;
    }
  }
}
