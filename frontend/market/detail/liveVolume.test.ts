import { describe, expect, it } from "vitest";
import type { KlineBar, KlinePeriod } from "../klineLoader";
import { quoteTotals, withDayTotals, type DayTotals } from "./liveVolume";

const at = (text: string) => Date.parse(`${text}+08:00`);
const day = (text: string) => Math.floor((at(`${text}T12:00:00`) + 8 * 3_600_000) / 86_400_000);
const bar = (stamp: string, volume: number, amount = volume * 10): KlineBar => ({ ts: at(stamp), open: 10, high: 11, low: 9, close: 10, volume, amount });
const totals = (date: string, volume: number, amount = volume * 10): DayTotals => ({ day: day(date), volume, amount });

// Wednesday 2024-07-03: the provider's minutes up to 10:02, the last one under way.
const MINUTES = [bar("2024-07-02T15:00:00", 900), bar("2024-07-03T09:30:00", 500), bar("2024-07-03T10:01:00", 300), bar("2024-07-03T10:02:00", 400)];
const DAYS = [bar("2024-07-02T00:00:00", 90_000), bar("2024-07-03T00:00:00", 4_000)];
// Monday 2024-07-01's week and July's month, each with the provider's figures when loaded.
const WEEK = [bar("2024-06-24T00:00:00", 70_000), bar("2024-07-01T00:00:00", 50_000)];

describe("a live bar's volume and amount from the day's totals", () => {
  it.each([
    // name, period, series, kind, the quote's totals, the totals taken in before (null: the first quote since the load), volume
    ["minute under way, first quote: the day less its finished minutes", "minute", MINUTES, "move", totals("2024-07-03", 1_500), null, 700],
    ["minute under way, first quote that tells less than loaded: the provider's stands", "minute", MINUTES, "move", totals("2024-07-03", 1_000), null, 400],
    ["same minute: grows by the day's growth", "minute", MINUTES, "move", totals("2024-07-03", 1_650), totals("2024-07-03", 1_500), 550],
    ["next minute: starts at the growth since the quote before", "minute", MINUTES, "append", totals("2024-07-03", 1_720), totals("2024-07-03", 1_500), 220],
    ["next minute, first quote: the day less every minute of it", "minute", MINUTES, "append", totals("2024-07-03", 1_500), null, 300],
    ["a volume that fell (another source): nothing grows", "minute", MINUTES, "move", totals("2024-07-03", 1_400), totals("2024-07-03", 1_500), 400],
    ["day under way: the day's totals", "day", DAYS, "move", totals("2024-07-03", 6_000), null, 6_000],
    ["a new day: the day's totals", "day", DAYS, "append", totals("2024-07-04", 800), totals("2024-07-03", 6_000), 800],
    ["week under way, first quote: the provider's stands", "week", WEEK, "move", totals("2024-07-03", 8_000), null, 50_000],
    ["week under way, same day: grows by the day's growth", "week", WEEK, "move", totals("2024-07-03", 8_500), totals("2024-07-03", 8_000), 50_500],
    ["week under way, a new day: grows by all of it", "week", WEEK, "move", totals("2024-07-04", 1_200), totals("2024-07-03", 8_500), 51_200],
    ["a new week: the day's totals", "week", WEEK, "append", totals("2024-07-08", 3_000), totals("2024-07-05", 9_000), 3_000],
    ["a new month: the day's totals", "month", WEEK, "append", totals("2024-08-01", 2_500), null, 2_500],
  ] as const)("%s", (_name, period, series, kind, now, before, volume) => {
    const last = series[series.length - 1];
    const moved = kind === "move" ? { ...last, close: 10.5 } : { ...bar("2024-07-09T00:00:00", 0), ts: last.ts + 60_000 };
    const result = withDayTotals(moved, kind, period as KlinePeriod, series, now, before);
    expect(result.volume).toBe(volume);
    // The amount follows the same rule; the price fields are the live step's.
    expect(result.amount).toBe(volume * 10);
    expect(result.close).toBe(moved.close);
  });

  it("takes a quote's totals only with a usable volume; a missing amount is none traded", () => {
    const instant = at("2024-07-03T10:00:00");
    expect(quoteTotals({ volume: 1200, amount: 3.4e6 }, instant)).toEqual({ day: day("2024-07-03"), volume: 1200, amount: 3.4e6 });
    expect(quoteTotals({ volume: 1200, amount: null }, instant)).toEqual({ day: day("2024-07-03"), volume: 1200, amount: 0 });
    for (const volume of [null, undefined, Number.NaN, -1]) expect(quoteTotals({ volume, amount: 1 }, instant)).toBeNull();
  });
});
