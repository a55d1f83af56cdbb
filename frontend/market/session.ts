// Trading phases of each market, judged in the exchange's own time zone from
// the instant alone: weekends are closed and there is no holiday calendar.

import { getMarketProfile, isMarket, type Market } from "./assets";

export type MarketPhase = "pre" | "regular" | "lunch" | "auction" | "post" | "closed";

export interface ExchangeClock {
  weekday: string;
  hour: number;
  minute: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(timeZone);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat("en-US", {
      timeZone,
      weekday: "short",
      hour: "2-digit",
      minute: "2-digit",
      hour12: false,
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

// A zone's wall clock changes only from one minute to the next (every zone
// here is a whole number of minutes from UTC), and formatting a date is the
// dear part: the status-item title, the polls and the alerts each ask several
// times a minute, so each zone keeps the clock of the last minute it was asked.
const MINUTE_MS = 60_000;
const lastClocks = new Map<string, { minute: number; clock: ExchangeClock }>();

export function exchangeClock(instant: Date | number, market: Market | string = "sh"): ExchangeClock {
  const zone = getMarketProfile(isMarket(market) ? market : "sh").timezone;
  const time = instant instanceof Date ? instant.getTime() : new Date(instant).getTime();
  // An invalid instant has no wall-clock time; the formatter would throw.
  if (Number.isNaN(time)) return { weekday: "", hour: Number.NaN, minute: Number.NaN };
  const minute = Math.floor(time / MINUTE_MS);
  const last = lastClocks.get(zone);
  if (last && last.minute === minute) return { ...last.clock };
  const parts = formatterFor(zone).formatToParts(time);
  const part = (type: string) => parts.find((candidate) => candidate.type === type)?.value ?? "";
  const hour = Number(part("hour")) % 24;
  const clock = { weekday: part("weekday"), hour, minute: Number(part("minute")) };
  lastClocks.set(zone, { minute, clock });
  return { ...clock };
}

export function getMarketSession(instant: Date | number, market: Market | string = "sh"): MarketPhase {
  const clock = exchangeClock(instant, market);
  if (!Number.isFinite(clock.hour) || !Number.isFinite(clock.minute)) return "closed";
  if (clock.weekday === "Sat" || clock.weekday === "Sun") return "closed";
  const m = clock.hour * 60 + clock.minute;
  if (market === "us") {
    if (m >= 240 && m < 570) return "pre";
    if (m >= 570 && m < 960) return "regular";
    if (m >= 960 && m < 1200) return "post";
    return "closed";
  }
  if (market === "hk") {
    if ((m >= 570 && m < 720) || (m >= 780 && m < 960)) return "regular";
    if (m >= 720 && m < 780) return "lunch";
    if (m >= 960 && m <= 970) return "auction";
    return "closed";
  }
  if ((m >= 570 && m <= 690) || (m >= 780 && m <= 900)) return "regular";
  if (m > 690 && m < 780) return "lunch";
  return "closed";
}

export function isRegularSession(instant: Date | number, market: Market | string = "sh"): boolean {
  return getMarketSession(instant, market) === "regular";
}

// The A-share minute chart lays the whole session out, one slot a minute:
// 09:30 to 11:30 in slots 0 to 120, then 13:01 to 15:00 in slots 121 to 240.
// The lunch break takes no slot, and nothing comes after the close.
export const SESSION_SLOT_COUNT = 241;
const MORNING_OPEN_MINUTE = 570;
const MORNING_CLOSE_SLOT = 120;
const AFTERNOON_OFFSET = 780 - MORNING_OPEN_MINUTE - MORNING_CLOSE_SLOT;

/** The session minute (minutes after midnight, exchange time) of a minute-chart slot; null outside the session. */
export function sessionMinuteOfSlot(slot: number): number | null {
  if (!Number.isInteger(slot) || slot < 0 || slot >= SESSION_SLOT_COUNT) return null;
  return MORNING_OPEN_MINUTE + slot + (slot > MORNING_CLOSE_SLOT ? AFTERNOON_OFFSET : 0);
}

/** "HH:mm" of minutes after midnight. */
export function formatClockMinute(minute: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(minute / 60))}:${two(minute % 60)}`;
}

const DAY_MS = 86_400_000;
const SHANGHAI_OFFSET_MS = 8 * 3_600_000;
const OPEN_MS = MORNING_OPEN_MINUTE * 60_000;

function isWeekday(day: number): boolean {
  // 1970-01-01 (day 0) was a Thursday.
  const weekday = (((day + 4) % 7) + 7) % 7;
  return weekday >= 1 && weekday <= 5;
}

/**
 * The A-share trading day whose figures are today's at an instant, as days
 * since 1970-01-01 of its Shanghai date: a weekday's from its 09:30 open,
 * before that the weekday before. NaN for an invalid instant.
 */
export function tradingDayAt(instant: number): number {
  if (!Number.isFinite(instant)) return Number.NaN;
  const shifted = instant + SHANGHAI_OFFSET_MS;
  let day = Math.floor(shifted / DAY_MS);
  if (shifted - day * DAY_MS < OPEN_MS) day -= 1;
  while (!isWeekday(day)) day -= 1;
  return day;
}

/** The next weekday's 09:30 open in Shanghai after an instant, epoch milliseconds. */
export function nextSessionOpen(instant: number): number {
  let day = Math.floor((instant + SHANGHAI_OFFSET_MS) / DAY_MS);
  const openOf = (d: number) => d * DAY_MS - SHANGHAI_OFFSET_MS + OPEN_MS;
  while (!isWeekday(day) || openOf(day) <= instant) day += 1;
  return openOf(day);
}
