// The alerts tab: the user's price-alert rules with their state and
// actions, and a picker that adds alerts for watchlist stocks.

import { useEffect, useRef, useState } from "react";
import { hasReceivedQuote, type WatchlistStock } from "../market/watchlist";
import { DRAG_REGION_ATTRIBUTE } from "../market/shellServices";
import type { PriceAlertRule } from "./alertApi";
import type { PriceAlertsApi } from "./usePriceAlerts";
import { PriceAlertForm, type PriceAlertSubmission } from "./PriceAlertForm";
import "./alerts.css";

export type AlertRulesState = Pick<
  PriceAlertsApi,
  "rules" | "loading" | "error" | "userId" | "refresh" | "create" | "update" | "remove" | "reEnable"
>;

export type AlertStockRow = Pick<WatchlistStock, "code" | "name" | "price" | "changePercent" | "prevClose" | "quoteCachedAt">;

const STATUS_LABELS: Readonly<Record<string, string>> = { enabled: "监听中", triggered: "已触发", disabled: "已停用" };
const CONDITION_LABELS: Readonly<Record<string, string>> = { above: "涨到", below: "跌到" };
const ORPHANED = "已移出自选";
const DRAG_REGION = { [DRAG_REGION_ATTRIBUTE]: "" };

export function statusLabel(status: string): string | undefined {
  return STATUS_LABELS[status];
}

export function conditionLabel(condition: string): string {
  return CONDITION_LABELS[condition] ?? "暂不支持";
}

/** A price from a quote: a row that never took one holds a built-in placeholder. */
export function hasLivePrice(row: Pick<AlertStockRow, "price" | "quoteCachedAt"> | undefined | null): boolean {
  return !!row && hasReceivedQuote(row) && typeof row.price === "number" && Number.isFinite(row.price) && row.price > 0;
}

const priceFormat = new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 2, maximumFractionDigits: 4, useGrouping: false });

export function formatAlertPrice(n: number): string {
  return Number.isFinite(n) ? priceFormat.format(n) : "—";
}

export function formatTriggerTime(t: string | null | undefined): string {
  if (!t) return "";
  const date = new Date(t);
  if (Number.isNaN(date.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// On the next frame, so an element that returns with the closing render
// (the picker's toggle) is there to take the focus.
function restoreFocus(element: () => HTMLElement | null) {
  requestAnimationFrame(() => element()?.focus());
}

interface EditState {
  rule: PriceAlertRule;
  row: AlertStockRow | undefined;
}

export interface AlertsPanelProps {
  alertRules: AlertRulesState;
  stocks: readonly AlertStockRow[];
}

export function AlertsPanel({ alertRules, stocks }: AlertsPanelProps) {
  const { rules, loading, error, userId, refresh, create, update, remove, reEnable } = alertRules;
  const [editing, setEditing] = useState<EditState | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const rowOf = (code: string) => stocks.find((stock) => stock.code === code);
  const ready = userId !== null && !loading;

  let body;
  if (userId === null) body = <div className="alerts-state">请先登录后使用价格提醒</div>;
  else if (loading) body = <div className="alerts-state">加载中…</div>;
  else if (rules.length === 0 && error) body = <div className="alerts-state">暂时无法加载提醒，请检查网络后重试。</div>;
  else if (rules.length === 0) {
    body = (
      <div className="alerts-empty">
        <div className="alerts-empty-title">还没有价格提醒</div>
        <div>从下方自选列表添加，方向会按目标价自动判断。</div>
      </div>
    );
  } else {
    body = (
      <ul className="alerts-list">
        {rules.map((rule) => (
          <AlertItem
            key={rule.id}
            rule={rule}
            row={rowOf(rule.code)}
            onUpdate={update}
            onRemove={remove}
            onReEnable={reEnable}
            onEdit={(target, row) => {
              opener.current = target;
              setEditing({ rule, row });
            }}
          />
        ))}
      </ul>
    );
  }

  return (
    <section className="alerts-panel">
      <header className="alerts-header" {...DRAG_REGION}>
        <h2 className="alerts-title" {...DRAG_REGION}>
          价格预警{ready ? ` · ${rules.length}` : ""}
        </h2>
      </header>
      {error && ready && (
        <div className="alerts-error" role="alert">
          <span>{rules.length === 0 ? `加载失败：${error}` : `操作失败：${error}`}</span>
          <button type="button" className="alerts-retry" onClick={() => void refresh()}>
            重试
          </button>
        </div>
      )}
      <div className="alerts-body">{body}</div>
      {userId !== null && (
        <AlertWatchlistPicker
          stocks={stocks}
          onCreate={async (input) => (await create(input)) !== null}
        />
      )}
      {editing && (
        <PriceAlertForm
          stockCode={editing.rule.code}
          stockName={editing.row?.name?.trim() || ORPHANED}
          currentPrice={hasLivePrice(editing.row) ? editing.row!.price : null}
          currentChangePercent={hasLivePrice(editing.row) ? editing.row!.changePercent : null}
          prevClose={hasLivePrice(editing.row) ? editing.row!.prevClose : null}
          initial={{ target_price: editing.rule.target_price, condition: editing.rule.condition, note: editing.rule.note }}
          onSubmit={async (values: PriceAlertSubmission) => (await update(editing.rule.id, values)) !== null}
          onClose={() => {
            setEditing(null);
            restoreFocus(() => opener.current);
          }}
        />
      )}
    </section>
  );
}

interface AlertItemProps {
  rule: PriceAlertRule;
  row: AlertStockRow | undefined;
  onUpdate: AlertRulesState["update"];
  onRemove: AlertRulesState["remove"];
  onReEnable: AlertRulesState["reEnable"];
  onEdit(opener: HTMLElement, row: AlertStockRow | undefined): void;
}

function AlertItem({ rule, row, onUpdate, onRemove, onReEnable, onEdit }: AlertItemProps) {
  const trimmed = row?.name?.trim() ?? "";
  const displayName = row && trimmed !== "" ? trimmed : ORPHANED;
  const accessibleName = row ? displayName : `${rule.code}（${ORPHANED}）`;
  const live = hasLivePrice(row);
  const editable = (rule.condition === "above" || rule.condition === "below") && live;
  const conditionClass =
    rule.condition === "above" || rule.condition === "below"
      ? `alerts-item-condition-${rule.condition}`
      : "alerts-item-condition-unsupported";
  const classes = ["alerts-item", `alerts-item-${rule.status}`, row ? "" : "alerts-item-orphaned"].filter(Boolean).join(" ");
  const label = (verb: string) => `${verb}${accessibleName}提醒`;

  return (
    <li className={classes}>
      <div className="alerts-item-line">
        <div className="alerts-item-identity" title={`${displayName} ${rule.code}`}>
          <span className="alerts-item-name">{displayName}</span>
          <span className="alerts-item-code">{rule.code}</span>
        </div>
        {statusLabel(rule.status) && (
          <span className={`alerts-item-status alerts-item-status-${rule.status}`}>{statusLabel(rule.status)}</span>
        )}
        <div className="alerts-item-actions" role="group" aria-label={`${accessibleName}提醒操作`}>
          {rule.status === "enabled" && (
            <button type="button" aria-label={label("停用")} onClick={() => void onUpdate(rule.id, { status: "disabled" })}>
              停用
            </button>
          )}
          {rule.status === "disabled" && (
            <button type="button" aria-label={label("启用")} onClick={() => void onUpdate(rule.id, { status: "enabled" })}>
              启用
            </button>
          )}
          {rule.status === "triggered" && (
            <button type="button" aria-label={label("重新启用")} onClick={() => void onReEnable(rule.id)}>
              重启
            </button>
          )}
          {editable && (
            <button type="button" aria-label={label("编辑")} onClick={(event) => onEdit(event.currentTarget, row)}>
              编辑
            </button>
          )}
          <button type="button" className="alerts-item-delete" aria-label={label("删除")} onClick={() => void onRemove(rule.id)}>
            删除
          </button>
        </div>
      </div>
      <div className="alerts-item-detail">
        <span className={conditionClass}>
          {conditionLabel(rule.condition)} {formatAlertPrice(rule.target_price)}
        </span>
        {live && <span>现 {formatAlertPrice(row!.price)}</span>}
        {rule.status === "triggered" && rule.triggered_at && formatTriggerTime(rule.triggered_at) && (
          <span>{formatTriggerTime(rule.triggered_at)} 触发</span>
        )}
      </div>
      {rule.note && <div className="alerts-item-note">{rule.note}</div>}
    </li>
  );
}

export interface AlertWatchlistPickerProps {
  stocks: readonly AlertStockRow[];
  onCreate(input: { code: string; target_price: number; condition: string; note: string | null }): Promise<boolean>;
}

export function AlertWatchlistPicker({ stocks, onCreate }: AlertWatchlistPickerProps) {
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<{ code: string; stockName: string } | null>(null);
  const toggle = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open || chosen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      toggle.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, chosen]);

  if (chosen) {
    const row = stocks.find((stock) => stock.code === chosen.code);
    return (
      <PriceAlertForm
        stockCode={chosen.code}
        stockName={chosen.stockName}
        currentPrice={hasLivePrice(row) ? row!.price : null}
        currentChangePercent={hasLivePrice(row) ? row!.changePercent : null}
        prevClose={hasLivePrice(row) ? row!.prevClose : null}
        onSubmit={(values) => onCreate({ code: chosen.code, ...values })}
        onClose={() => {
          setChosen(null);
          setOpen(false);
          restoreFocus(() => toggle.current);
        }}
      />
    );
  }

  const empty = stocks.length === 0;
  return (
    <div className="alerts-picker">
      {open && (
        <div className="alerts-picker-list">
          <div className="alerts-picker-heading">
            选择自选股 {stocks.length} 只
          </div>
          {stocks.map((stock) => {
            const live = hasLivePrice(stock);
            return (
              <button
                key={stock.code}
                type="button"
                className="alerts-picker-option"
                disabled={!live}
                aria-label={live ? `为${stock.name}设置提醒` : `${stock.name}行情加载中`}
                onClick={() => setChosen({ code: stock.code, stockName: stock.name })}
              >
                <span className="alerts-picker-option-name">{stock.name}</span>
                <span className="alerts-picker-option-code">{stock.code}</span>
                <span className="alerts-picker-option-price">{live ? formatAlertPrice(stock.price) : "行情加载中"}</span>
              </button>
            );
          })}
        </div>
      )}
      <button
        ref={toggle}
        type="button"
        className="alerts-picker-toggle"
        disabled={empty}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span aria-hidden="true">+</span>
        <span>{empty ? "暂无自选可添加" : "从自选添加"}</span>
        <span className="alerts-picker-count">{stocks.length}</span>
      </button>
    </div>
  );
}
