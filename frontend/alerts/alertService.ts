// Evaluates the signed-in user's enabled price alerts on every quote update
// during the A-share session, confirms each hit with the account service and
// only then notifies. Evaluations run one after another on one promise
// chain; every stop raises the generation, which voids work begun before it.

import { appEventBus, type EventBus, type Unsubscribe } from "../shell/eventBus";
import { emitTelemetry } from "../shell/telemetry";
import { isRegularSession } from "../market/session";
import { listEnabledAlertRules, reportAlertTrigger, type PriceAlertRule } from "./alertApi";
import {
  alertMarketOf,
  alertTitle,
  formatAlertBody,
  groupArmedRules,
  isAlertHit,
  quoteCanMatchCode,
  triggerBatchKey,
  type AlertQuote,
  type TriggeredItem,
} from "./alertRules";
import { sendSystemNotification } from "./notificationBridge";

export interface AlertServiceOptions {
  bus?: EventBus;
  now?: () => number;
  /** Whether the A-share market is in its regular session at this instant. */
  inSession?: (instant: number) => boolean;
}

export interface AlertService {
  start(userId: string): Promise<void>;
  stop(): void;
  reload(): Promise<void>;
  getActiveRuleCount(): number;
  getLastEvaluationAt(): number | null;
}

interface QuoteUpdate {
  codes?: readonly string[];
  quotes?: readonly AlertQuote[];
}

const SLOW_PASS_MS = 50;

export function createAlertService(options: AlertServiceOptions = {}): AlertService {
  const bus = options.bus ?? appEventBus;
  const now = options.now ?? (() => Date.now());
  const inSession = options.inSession ?? ((instant: number) => isRegularSession(instant));

  let userId: string | null = null;
  let armed = new Map<string, PriceAlertRule[]>();
  let subscription: Unsubscribe | null = null;
  let lastEvaluationAt: number | null = null;
  let starting: Promise<void> | null = null;
  let chain: Promise<void> = Promise.resolve();
  let generation = 0;

  const stillCurrent = (g: number, u: string) => generation === g && userId === u;

  function stop(): void {
    generation += 1;
    chain = Promise.resolve();
    if (subscription) {
      try {
        subscription();
      } catch (error) {
        console.warn("[alerts] gateway unsubscribe 失败", error);
      }
      subscription = null;
    }
    armed = new Map();
    userId = null;
  }

  async function loadArmed(): Promise<Map<string, PriceAlertRule[]> | null> {
    try {
      return groupArmedRules(await listEnabledAlertRules());
    } catch (error) {
      console.warn("[alerts] 拉取规则失败", error);
      return null;
    }
  }

  function rearm(rule: PriceAlertRule, g: number, u: string): void {
    if (!stillCurrent(g, u) || !subscription) return;
    if (rule.status !== "enabled" || (rule.condition !== "above" && rule.condition !== "below")) return;
    const list = armed.get(rule.code) ?? [];
    if (list.some((r) => r.id === rule.id)) return;
    armed.set(rule.code, [...list, rule]);
  }

  async function fire(rule: PriceAlertRule, quote: AlertQuote, g: number, u: string): Promise<TriggeredItem | null> {
    if (!stillCurrent(g, u) || rule.user_id !== u) return null;
    const price = quote.price as number;
    const triggeredAt = new Date(now()).toISOString();
    let affected: number;
    try {
      affected = await reportAlertTrigger(rule.id, price, triggeredAt);
    } catch (error) {
      console.warn("[alerts] UPDATE 抛错", rule.id, error);
      rearm(rule, g, u);
      return null;
    }
    if (affected !== 1 || !stillCurrent(g, u)) return null;

    const name = quote.name ? quote.name : rule.code;
    const market = alertMarketOf(quote);
    const changePercent =
      typeof quote.changePercent === "number" && Number.isFinite(quote.changePercent) ? quote.changePercent : null;
    try {
      await sendSystemNotification(
        {
          title: alertTitle(rule.code),
          body: formatAlertBody(rule, price),
          focusOnClick: true,
          navigation: { ownerUserId: rule.user_id, code: rule.code, name, market, price, changePercent, triggeredAt },
        },
        () => stillCurrent(g, u),
      );
    } catch (error) {
      console.warn("[alerts] sendNotification 失败", error);
    }
    if (!stillCurrent(g, u)) return null;
    if (rule.condition === "above" || rule.condition === "below") {
      bus.publish("alert.triggered", {
        ruleId: rule.id,
        code: rule.code,
        condition: rule.condition,
        target_price: rule.target_price,
        actualPrice: price,
      });
    }
    emitTelemetry("alert.triggered", { ruleId: rule.id, code: rule.code, condition: rule.condition, actualPrice: price });
    return {
      ruleId: rule.id,
      code: rule.code,
      name,
      market,
      condition: rule.condition,
      targetPrice: rule.target_price,
      actualPrice: price,
      changePercent: quote.changePercent,
      createdAt: rule.created_at,
      triggeredAt,
    };
  }

  async function evaluate(event: QuoteUpdate, g: number, u: string): Promise<void> {
    if (!stillCurrent(g, u)) return;
    const startedAt = now();
    if (!inSession(startedAt)) {
      lastEvaluationAt = startedAt;
      return;
    }
    const items: TriggeredItem[] = [];
    for (const quote of event.quotes ?? []) {
      if (!quote || typeof quote.code !== "string") continue;
      const rules = armed.get(quote.code);
      if (!rules || rules.length === 0 || !quoteCanMatchCode(quote)) continue;
      const hits = rules.filter((rule) => isAlertHit(rule, quote));
      if (hits.length === 0) continue;
      // Disarm before the first report, so a later event cannot fire them again.
      const rest = rules.filter((rule) => !hits.includes(rule));
      if (rest.length > 0) armed.set(quote.code, rest);
      else armed.delete(quote.code);
      for (const hit of hits) {
        const item = await fire(hit, quote, g, u);
        if (item) items.push(item);
      }
    }
    if (items.length > 0 && stillCurrent(g, u)) {
      bus.publish("alert.triggered-batch", { userId: u, eventKey: triggerBatchKey(items), items });
    }
    const finishedAt = now();
    const elapsedMs = finishedAt - startedAt;
    if (elapsedMs > SLOW_PASS_MS) {
      emitTelemetry("alert.evaluation-slow", { ruleCount: countArmed(), elapsedMs });
    }
    lastEvaluationAt = finishedAt;
  }

  function countArmed(): number {
    let n = 0;
    for (const list of armed.values()) n += list.length;
    return n;
  }

  async function runStart(nextUser: string): Promise<void> {
    if (userId === nextUser && subscription) return;
    stop();
    userId = nextUser;
    const g = generation;
    const loaded = await loadArmed();
    if (!stillCurrent(g, nextUser)) return;
    armed = loaded ?? new Map();
    subscription = bus.subscribe("market.quote-updated", (event: unknown) => {
      const u = nextUser;
      chain = chain
        .then(() => evaluate(event as QuoteUpdate, g, u))
        .catch((error) => console.warn("[alerts] 行情判定失败", error));
      return undefined;
    });
  }

  return {
    async start(nextUser: string) {
      while (starting) await starting;
      const run = runStart(nextUser);
      starting = run;
      try {
        await run;
      } finally {
        if (starting === run) starting = null;
      }
    },
    stop,
    async reload() {
      if (userId === null || !subscription) return;
      const g = generation;
      const u = userId;
      const loaded = await loadArmed();
      if (loaded && stillCurrent(g, u)) armed = loaded;
    },
    getActiveRuleCount: countArmed,
    getLastEvaluationAt: () => lastEvaluationAt,
  };
}

let service: AlertService | null = null;

/** The page's one alert service, on the app's bus. */
export function getAlertService(): AlertService {
  service ??= createAlertService();
  return service;
}
