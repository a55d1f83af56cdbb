// The modal in which a user sets or edits one price alert. Only a target
// price is chosen; the direction follows from it against the current price.

import { useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import * as Slider from "@radix-ui/react-slider";
import {
  PRESET_PERCENTS,
  SLIDER_MAX_PERCENT,
  SLIDER_MIN_PERCENT,
  SLIDER_STEP_PERCENT,
  directionOf,
  directionWord,
  formatPercent,
  formatTargetPrice,
  keepTargetInput,
  normalizeTargetPrice,
  parseTargetInput,
  presetTarget,
  snapPercent,
  toPriceUnits,
} from "./priceAlertMath";
import { DigitsInput } from "../shell/DigitsInput";
import { submitsOnEnter } from "../shell/composition";
import "./alerts.css";

export interface PriceAlertSubmission {
  target_price: number;
  condition: "above" | "below";
  note: string | null;
}

export interface PriceAlertFormProps {
  stockCode: string;
  stockName: string;
  currentPrice: number | null;
  currentChangePercent?: number | null;
  prevClose?: number | null;
  initial?: { target_price: number; condition: string; note: string | null };
  onSubmit(values: PriceAlertSubmission): Promise<boolean>;
  onClose(): void;
}

const SAVE_FAILED = "保存失败，请检查网络后重试";

function positiveFinite(value: number | null | undefined): number | null {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
}

function signClass(prefix: string, value: number | null): string {
  if (value === null || Math.abs(value) < 0.005) return `${prefix}-neutral`;
  return value > 0 ? `${prefix}-above` : `${prefix}-below`;
}

export function PriceAlertForm(props: PriceAlertFormProps) {
  const { stockCode, stockName, initial, onSubmit, onClose } = props;
  const current = positiveFinite(props.currentPrice);
  const currentChange = useMemo(() => {
    const given = props.currentChangePercent;
    if (typeof given === "number" && Number.isFinite(given)) return given;
    const prev = props.prevClose;
    if (current !== null && typeof prev === "number" && prev > 0) return ((current - prev) / prev) * 100;
    return null;
  }, [props.currentChangePercent, props.prevClose, current]);

  const [target, setTarget] = useState<number | null>(() => {
    const t = initial ? normalizeTargetPrice(initial.target_price) : 0;
    return initial && initial.target_price > 0 ? t : null;
  });
  const [input, setInput] = useState(() => (target !== null ? formatTargetPrice(target) : ""));
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const direction = directionOf(target, current);
  const relative = target !== null && current !== null ? ((target - current) / current) * 100 : null;
  const sliderValue =
    relative === null ? 0 : Math.min(SLIDER_MAX_PERCENT, Math.max(SLIDER_MIN_PERCENT, snapPercent(relative)));
  const canSave = target !== null && direction !== null && !saving;

  // Outside typing, the field follows the target.
  useEffect(() => {
    if (!editing) setInput(target !== null ? formatTargetPrice(target) : "");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target]);

  function setFromPercent(percent: number) {
    if (current === null) return;
    setEditing(false);
    setTarget(presetTarget(current, percent));
    setMessage(null);
  }

  function onType(text: string) {
    setEditing(true);
    setInput(text);
    const parsed = parseTargetInput(text, current);
    const normalized = parsed === null ? null : normalizeTargetPrice(parsed);
    setTarget(parsed !== null && parsed > 0 && normalized !== null ? normalized : null);
    setMessage(null);
  }

  function onBlur() {
    setEditing(false);
    if (target !== null) setInput(formatTargetPrice(target));
  }

  async function submit(event: FormEvent | KeyboardEvent<HTMLInputElement>) {
    event.preventDefault();
    if (saving) return;
    if (target === null) {
      setMessage("请输入大于 0 的目标价");
      return;
    }
    if (direction === null) {
      setMessage(current === null ? "暂时无法取得现价，无法自动判断提醒方向" : "目标价需高于或低于现价");
      return;
    }
    setSaving(true);
    setMessage(null);
    try {
      const saved = await onSubmit({ target_price: target, condition: direction, note: null });
      if (saved) onClose();
      else setMessage(SAVE_FAILED);
    } catch (error) {
      setMessage(error instanceof Error ? error.message : SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  }

  let directionLine: string;
  if (direction === null) directionLine = current === null ? "等待现价" : "调整目标价后自动判断";
  else directionLine = `${directionWord(direction)} · ${relative! > 0 ? "+" : ""}${relative!.toFixed(2)}%`;

  let submitLabel: string;
  if (saving) submitLabel = "保存中…";
  else if (current === null) submitLabel = "等待现价";
  else if (target === null || direction === null) submitLabel = "请先调整目标价";
  else submitLabel = ["保存 ·", directionWord(direction), formatTargetPrice(target)].join(" ");

  const directionClass = direction === null ? "alert-form-direction-neutral" : `alert-form-direction-${direction}`;
  const sliderClass = direction === null ? "alert-form-slider-neutral" : `alert-form-slider-${direction}`;
  const fillStart = Math.min(0, sliderValue);
  const fillEnd = Math.max(0, sliderValue);
  const percentOf = (v: number) => ((v - SLIDER_MIN_PERCENT) / (SLIDER_MAX_PERCENT - SLIDER_MIN_PERCENT)) * 100;

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !saving && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="alert-form-overlay" />
        <Dialog.Content
          className="alert-form-modal alert-form-dialog"
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            inputRef.current?.focus();
          }}
          onEscapeKeyDown={(event) => saving && event.preventDefault()}
          onPointerDownOutside={(event) => saving && event.preventDefault()}
          onInteractOutside={(event) => saving && event.preventDefault()}
        >
          <form onSubmit={submit} noValidate>
            <header className="alert-form-header">
              <div>
                <div className="alert-form-kicker">{initial ? "编辑提醒" : "设置提醒"}</div>
                <Dialog.Title className="alert-form-title">
                  {stockName} <span className="alert-form-code">{stockCode}</span>
                </Dialog.Title>
              </div>
              <button type="button" className="alert-form-close" onClick={onClose} disabled={saving}>
                取消
              </button>
            </header>

            <div className="alert-form-context" aria-live="polite">
              <span className="alert-form-context-label">现价</span>
              <span className="alert-form-current-price">{current !== null ? formatTargetPrice(current) : "—"}</span>
              <span className={signClass("alert-form-current-change", currentChange)}>
                {currentChange !== null ? formatPercent(currentChange) : ""}
              </span>
            </div>

            <label
              className="alert-form-number-field"
              data-invalid={message !== null && target === null ? "true" : undefined}
            >
              <span className="alert-form-field-label">提醒价</span>
              <DigitsInput
                ref={inputRef}
                className="alert-form-price-input"
                inputMode="decimal"
                placeholder="输入价格，或 -5% / +5%"
                value={input}
                disabled={saving || current === null}
                aria-invalid={message !== null && target === null}
                keep={keepTargetInput}
                onValue={onType}
                onBlur={onBlur}
                onKeyDown={(event) => {
                  // The submit button is disabled until the form can save, which
                  // would swallow Enter; the form explains why instead.
                  if (submitsOnEnter(event)) void submit(event);
                }}
              />
              <span className={`alert-form-direction ${directionClass}`}>{directionLine}</span>
            </label>

            <div className={`alert-form-slider ${sliderClass}`}>
              <div className="alert-form-slider-head">
                <span>相对现价</span>
                <output>{formatPercent(sliderValue)}</output>
              </div>
              <Slider.Root
                className="alert-form-slider-root"
                min={SLIDER_MIN_PERCENT}
                max={SLIDER_MAX_PERCENT}
                step={SLIDER_STEP_PERCENT}
                value={[sliderValue]}
                disabled={saving || current === null}
                onValueChange={([v]) => setFromPercent(v)}
              >
                <Slider.Track className="alert-form-slider-track">
                  <span className="alert-form-slider-zero" style={{ left: "50%" }} />
                  <span
                    className="alert-form-slider-fill"
                    style={{ left: `${percentOf(fillStart)}%`, right: `${100 - percentOf(fillEnd)}%` }}
                  />
                </Slider.Track>
                <Slider.Thumb
                  className="alert-form-slider-thumb"
                  aria-label="目标价相对现价变动"
                  aria-valuetext={formatPercent(sliderValue)}
                />
              </Slider.Root>
              <div className="alert-form-slider-scale">
                <span>−20%</span>
                <span>现价</span>
                <span>+20%</span>
              </div>
            </div>

            {current !== null && (
              <div className="alert-form-presets" role="group" aria-label="按现价快速设置目标价">
                {PRESET_PERCENTS.map((percent) => {
                  const pressed = target !== null && toPriceUnits(target) === toPriceUnits(current * (1 + percent / 100));
                  return (
                    <button
                      key={percent}
                      type="button"
                      className={percent > 0 ? "alert-form-preset-above" : "alert-form-preset-below"}
                      aria-pressed={pressed}
                      disabled={saving}
                      onClick={() => setFromPercent(percent)}
                    >
                      {percent > 0 ? `+${percent}%` : `${percent}%`}
                    </button>
                  );
                })}
              </div>
            )}

            <div className="alert-form-actions">
              <div className="alert-form-msg" role="alert">
                {message}
              </div>
              <button type="submit" className="alert-form-submit" disabled={!canSave}>
                {submitLabel}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
