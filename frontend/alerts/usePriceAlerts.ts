// The alert views' state: the signed-in user's rules, their changes, and
// whether a triggered rule has not been seen yet (remembered per user).

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { appEventBus, type EventBus } from "../shell/eventBus";
import {
  createAlertRule,
  deleteAlertRule,
  listAlertRules,
  reEnableAlertRule,
  updateAlertRule,
  type AlertRuleInput,
  type AlertRulePatch,
  type PriceAlertRule,
} from "./alertApi";
import { alertsHost, trackAlertEvent } from "./alertsHost";
import { getAlertService, type AlertService } from "./alertService";
import { loadReadTriggers, readTriggerKey, storeReadTriggers } from "./alertRules";

export interface PriceAlertsApi {
  rules: PriceAlertRule[];
  loading: boolean;
  error: string | null;
  userId: string | null;
  hasUnreadTriggered: boolean;
  markTriggeredRead(): void;
  refresh(): Promise<void>;
  create(input: AlertRuleInput): Promise<PriceAlertRule | null>;
  update(id: string, patch: AlertRulePatch): Promise<PriceAlertRule | null>;
  remove(id: string): Promise<boolean>;
  reEnable(id: string): Promise<PriceAlertRule | null>;
}

export interface PriceAlertsDeps {
  bus?: EventBus;
  service?: AlertService;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function usePriceAlerts(enabled = true, deps: PriceAlertsDeps = {}): PriceAlertsApi {
  const bus = deps.bus ?? appEventBus;
  const service = deps.service ?? getAlertService();
  const [userId, setUserId] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<PriceAlertRule[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readSets, setReadSets] = useState<Map<string, Set<string>>>(() => new Map());

  const effectiveUser = enabled ? userId : null;
  const userRef = useRef(effectiveUser);
  userRef.current = effectiveUser;

  useEffect(() => {
    const { account } = alertsHost();
    let alive = true;
    account
      .getSession()
      .then(({ data }) => {
        if (alive) setUserId(data.session?.user.id ?? null);
      })
      .catch(() => {});
    const { data } = account.onAuthStateChange((_event, session) => {
      if (alive) setUserId(session?.user.id ?? null);
    });
    return () => {
      alive = false;
      data.subscription.unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (enabled) return;
    const timer = setTimeout(() => {
      setLoaded([]);
      setLoading(false);
      setError(null);
    }, 0);
    return () => clearTimeout(timer);
  }, [enabled]);

  const refresh = useCallback(async () => {
    const user = userRef.current;
    if (!user) return;
    setLoading(true);
    setError(null);
    try {
      const rules = await listAlertRules();
      if (userRef.current === user) setLoaded(rules);
    } catch (e) {
      if (userRef.current === user) setError(messageOf(e));
    } finally {
      if (userRef.current === user) setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (!effectiveUser) return;
    const timer = setTimeout(() => void refresh(), 0);
    return () => clearTimeout(timer);
  }, [effectiveUser, refresh]);

  useEffect(() => {
    if (!enabled) return;
    const stops = (["alert.triggered", "alert.re-enabled", "alert.created"] as const).map((topic) =>
      bus.subscribe(topic, () => refresh()),
    );
    return () => stops.forEach((stop) => stop());
  }, [bus, enabled, refresh]);

  const rules = useMemo(
    () => (effectiveUser ? loaded.filter((rule) => rule.user_id === effectiveUser) : []),
    [loaded, effectiveUser],
  );

  const readSet = useMemo(() => {
    if (!effectiveUser) return new Set<string>();
    return readSets.get(effectiveUser) ?? loadReadTriggers(effectiveUser);
  }, [effectiveUser, readSets]);

  const hasUnreadTriggered = rules.some((rule) => {
    const key = readTriggerKey(rule);
    return key !== null && !readSet.has(key);
  });

  const markTriggeredRead = useCallback(() => {
    if (!effectiveUser) return;
    const next = new Set(readSet);
    const added: PriceAlertRule[] = [];
    for (const rule of rules) {
      const key = readTriggerKey(rule);
      if (key !== null && !next.has(key)) {
        next.add(key);
        added.push(rule);
      }
    }
    if (added.length === 0) return;
    for (const rule of added) trackAlertEvent("alert_trigger_view", { code: rule.code });
    const kept = new Set(storeReadTriggers(effectiveUser, next));
    setReadSets((prev) => new Map(prev).set(effectiveUser, kept));
  }, [effectiveUser, readSet, rules]);

  const afterChange = useCallback(async () => {
    await service.reload();
    await refresh();
  }, [service, refresh]);

  const create = useCallback(
    async (input: AlertRuleInput) => {
      if (!enabled) {
        setError("价格提醒暂未开放");
        return null;
      }
      if (!userRef.current) {
        setError("请先登录");
        return null;
      }
      try {
        const rule = await createAlertRule(input, bus);
        await afterChange();
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return null;
      }
    },
    [enabled, bus, afterChange],
  );

  const update = useCallback(
    async (id: string, patch: AlertRulePatch) => {
      try {
        const rule = await updateAlertRule(id, patch);
        await afterChange();
        const direction = rule.condition === "above" || rule.condition === "below" ? rule.condition : undefined;
        trackAlertEvent("alert_edit", { code: rule.code, direction });
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return null;
      }
    },
    [afterChange],
  );

  const remove = useCallback(
    async (id: string) => {
      const known = rules.find((rule) => rule.id === id);
      try {
        await deleteAlertRule(id);
        await afterChange();
        if (known) trackAlertEvent("alert_delete", { code: known.code, source: "alert_list" });
        return true;
      } catch (e) {
        setError(messageOf(e));
        return false;
      }
    },
    [afterChange, rules],
  );

  const reEnable = useCallback(
    async (id: string) => {
      try {
        const rule = await reEnableAlertRule(id, bus);
        await afterChange();
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return null;
      }
    },
    [bus, afterChange],
  );

  return {
    rules,
    loading: enabled ? loading : false,
    error: enabled ? error : null,
    userId: effectiveUser,
    hasUnreadTriggered,
    markTriggeredRead,
    refresh,
    create,
    update,
    remove,
    reEnable,
  };
}
