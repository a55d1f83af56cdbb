// Which bar a moment belongs to, per period, in Shanghai time: the minute
// chart's session slot of a trading day, the trading day, its week (from
// Monday) or its month. Slots of one period compare in time order.

import type { KlinePeriod } from "../klineLoader";
import { SESSION_SLOT_COUNT, sessionMinuteOfSlot } from "../session";

const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;
/** Shanghai keeps UTC+8 all year. */
const SHANGHAI_OFFSET_MS = 8 * 3_600_000;
const MORNING_OPEN = 570; // 09:30
const MORNING_CLOSE = 690; // 11:30
const AFTERNOON_OPEN = 780; // 13:00
const AFTERNOON_CLOSE = 900; // 15:00
const LAST_SLOT = SESSION_SLOT_COUNT - 1;
/** Wider than a session's slots, so that a later day's slot is always greater. */
const SLOTS_A_DAY = 1000;

/** Days since 1970-01-01 of the Shanghai date of an instant. */
export function shanghaiDay(instant: number): number {
  return Math.floor((instant + SHANGHAI_OFFSET_MS) / DAY_MS);
}

/**
 * The session slot of a bar labelled with this minute (minutes after
 * midnight): 09:30 (and the auction before it) is slot 0, 09:31 to 11:30
 * slots 1 to 120, the lunch break stays on 11:30's slot, 13:01 to 15:00
 * slots 121 to 240, and later minutes stay on 15:00's.
 */
function slotOfLabel(label: number): number {
  if (label <= MORNING_OPEN) return 0;
  if (label <= MORNING_CLOSE) return label - MORNING_OPEN;
  if (label <= AFTERNOON_OPEN) return MORNING_CLOSE - MORNING_OPEN;
  if (label <= AFTERNOON_CLOSE) return MORNING_CLOSE - MORNING_OPEN + label - AFTERNOON_OPEN;
  return LAST_SLOT;
}

function minuteOfDay(instant: number): number {
  return (instant + SHANGHAI_OFFSET_MS - shanghaiDay(instant) * DAY_MS) / MINUTE_MS;
}

function weekOf(day: number): number {
  // 1970-01-01 was a Thursday: day 4 of its week from Monday (0).
  return Math.floor((day + 3) / 7);
}

function monthOf(day: number): number {
  const date = new Date(day * DAY_MS);
  return date.getUTCFullYear() * 12 + date.getUTCMonth();
}

function periodSlot(day: number, period: Exclude<KlinePeriod, "minute">): number {
  if (period === "week") return weekOf(day);
  if (period === "month") return monthOf(day);
  return day;
}

/**
 * The slot of a bar by its stamp. A minute bar is labelled with the end of
 * its minute; one stamped inside a minute is the minute under way, whose
 * label is that minute's end.
 */
export function barSlot(ts: number, period: KlinePeriod): number | null {
  if (!Number.isFinite(ts)) return null;
  const day = shanghaiDay(ts);
  if (period !== "minute") return periodSlot(day, period);
  return day * SLOTS_A_DAY + slotOfLabel(Math.ceil(minuteOfDay(ts)));
}

/** The slot of a quote taken at this moment: for the minute chart, the minute under way. */
export function quoteSlot(instant: number, period: KlinePeriod): number | null {
  if (!Number.isFinite(instant)) return null;
  const day = shanghaiDay(instant);
  if (period !== "minute") return periodSlot(day, period);
  return day * SLOTS_A_DAY + slotOfLabel(Math.floor(minuteOfDay(instant)) + 1);
}

/** The Shanghai day of a minute slot. */
export function dayOfMinuteSlot(slot: number): number {
  return Math.floor(slot / SLOTS_A_DAY);
}

/**
 * The stamp of a new bar for a quote taken at `instant`: on the minute chart
 * its slot's label minute; otherwise the quote's date at the time of day the
 * provider stamped the bar before with.
 */
export function newBarStamp(instant: number, period: KlinePeriod, previousTs: number): number {
  const day = shanghaiDay(instant);
  const midnight = day * DAY_MS - SHANGHAI_OFFSET_MS;
  if (period === "minute") {
    const slot = (quoteSlot(instant, "minute") ?? 0) - day * SLOTS_A_DAY;
    return midnight + (sessionMinuteOfSlot(slot) ?? MORNING_OPEN) * MINUTE_MS;
  }
  const timeOfDay = previousTs - (shanghaiDay(previousTs) * DAY_MS - SHANGHAI_OFFSET_MS);
  return midnight + timeOfDay;
}
