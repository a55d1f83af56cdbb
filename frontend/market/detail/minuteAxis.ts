// Times on the minute chart. The chart lays bar i at slot i of the whole
// session (the minute fit), and the chart library extrapolates the time of a
// slot past the last bar one minute a slot, knowing no lunch break: every
// time it shows (axis labels, the crosshair's label, the tooltip's title)
// is taken from the slot through the session clock's rule instead.

import { formatClockMinute, SESSION_SLOT_COUNT, sessionMinuteOfSlot } from "../session";

const MINUTE_MS = 60_000;

/**
 * The slot of a time the library names on the minute chart: a bar's own time
 * gives its index; a time past the last bar (or before the first) is the
 * library's extrapolation, one minute a slot from that bar. Null without bars.
 */
export function minuteSlotOf(timestamp: number, bars: ReadonlyArray<{ timestamp: number }>): number | null {
  const count = bars.length;
  if (count === 0 || !Number.isFinite(timestamp)) return null;
  const first = bars[0].timestamp;
  const last = bars[count - 1].timestamp;
  if (timestamp > last) return count - 1 + Math.round((timestamp - last) / MINUTE_MS);
  if (timestamp < first) return Math.round((timestamp - first) / MINUTE_MS);
  // The last bar at or before the time (bars come in time order).
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (bars[mid].timestamp <= timestamp) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** "HH:mm" of a slot's session minute; null for a slot outside the session. */
export function slotClockText(slot: number): string | null {
  const minute = sessionMinuteOfSlot(slot);
  return minute === null ? null : formatClockMinute(minute);
}

/** Slots between time labels, the closest first: half hours, hours, the session's ends and middle. */
const LABEL_STEPS = [30, 60, 120, 240];
/** Clear room between two labels. */
const LABEL_GAP_PX = 12;

export interface MinuteAxisLayout {
  /** The axis's width; a label is kept only when it is painted whole inside it. */
  width: number;
  barSpace: number;
  /** Width of one "HH:mm" label as painted. */
  labelWidth: number;
  /** The x of a slot's middle on the axis. */
  slotX(slot: number): number;
}

export interface MinuteAxisLabel {
  slot: number;
  x: number;
  text: string;
}

/**
 * The time labels of the minute chart: at every step of slots that leaves the
 * labels clear of each other, each centred on its slot, naming that slot's
 * session minute, and only where it is painted whole.
 */
export function minuteAxisLabels(layout: MinuteAxisLayout): MinuteAxisLabel[] {
  const { width, barSpace, labelWidth } = layout;
  if (!(width > 0) || !(barSpace > 0)) return [];
  const step = LABEL_STEPS.find((slots) => slots * barSpace >= labelWidth + LABEL_GAP_PX) ?? LABEL_STEPS[LABEL_STEPS.length - 1];
  const labels: MinuteAxisLabel[] = [];
  for (let slot = 0; slot < SESSION_SLOT_COUNT; slot += step) {
    const text = slotClockText(slot);
    const x = layout.slotX(slot);
    if (text === null || !Number.isFinite(x)) continue;
    if (x - labelWidth / 2 < 0 || x + labelWidth / 2 > width) continue;
    labels.push({ slot, x, text });
  }
  return labels;
}

/**
 * A time of the minute chart as the library would write it with `template`
 * ("HH:mm", "YYYY-MM-DD HH:mm"), with the hour and minute of its slot's
 * session minute; `format` writes the rest (the date of the session's bars).
 * Null when the slot is outside the session.
 */
export function minuteTimeText(
  timestamp: number,
  bars: ReadonlyArray<{ timestamp: number }>,
  template: string,
  format: (timestamp: number, template: string) => string,
): string | null {
  const slot = minuteSlotOf(timestamp, bars);
  const minute = slot === null ? null : sessionMinuteOfSlot(slot);
  if (slot === null || minute === null) return null;
  const [hours, minutes] = formatClockMinute(minute).split(":");
  const day = bars[Math.min(slot, bars.length - 1)].timestamp;
  return format(day, template.replace("HH", hours).replace("mm", minutes));
}
