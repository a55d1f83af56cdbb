import { describe, expect, it } from "vitest";
import type { KlineBar, KlinePeriod } from "../klineLoader";
import { applyLivePrice, liveStep, minuteFit } from "./liveBar";
import { subPaneLayout } from "./paneLayout";

const LAST = { ts: 1, open: 10, high: 11, low: 9, close: 10.5, volume: 1, amount: 1 };

describe("live bar and pane arithmetic", () => {
  it.each([
    ["day: the row's high and low widen the bar", "day", { price: 10.8, high: 12, low: 8.5 }, { close: 10.8, high: 12, low: 8.5 }],
    ["day: a price above the high raises it", "day", { price: 11.5, high: null, low: null }, { close: 11.5, high: 11.5, low: 9 }],
    ["minute: the row's day high is ignored", "minute", { price: 10.2, high: 15, low: 5 }, { close: 10.2, high: 11, low: 9 }],
  ] as const)("%s", (_name, period, quote, expected) => {
    expect(applyLivePrice(LAST, quote, period)).toEqual({ ...LAST, ...expected });
  });

  it("moves nothing without bars or a usable price", () => {
    expect(applyLivePrice(undefined, { price: 10 }, "day")).toBeNull();
    expect(applyLivePrice(LAST, { price: 0 }, "day")).toBeNull();
    expect(applyLivePrice(LAST, { price: Number.NaN }, "day")).toBeNull();
  });

  it("fits a 242-bar session to the width, and splits the panes 70/30 with their least heights", () => {
    expect(minuteFit(484, 100)).toEqual({ barSpace: 2, rightSpace: 284 });
    expect(minuteFit(100, 300)).toEqual({ barSpace: 1, rightSpace: 0 });
    // 321 px less a 20 px time axis and the separator leave 300 px for the two panes.
    expect(subPaneLayout(321, 20)).toEqual({ candle: 210, sub: 90 });
    expect(subPaneLayout(320, null)).toEqual({ candle: 210, sub: 90 });
    expect(subPaneLayout(60, 20)).toEqual({ candle: 28, sub: 32 });
  });
});

// Shanghai wall-clock moments; bars as providers stamp them (a minute bar with its minute's end).
const at = (text: string) => Date.parse(`${text}+08:00`);
const bar = (stamp: string, close = 10): KlineBar => ({ ts: at(stamp), open: 10, high: 11, low: 9, close, volume: 5, amount: 50 });
const QUOTE = { price: 10.4, open: 9.8, high: 10.9, low: 9.5 };

describe("the slot of a live quote", () => {
  it.each([
    // name, period, the last bar's stamp, the quote's moment, what the quote does, the new bar's stamp
    ["same minute", "minute", "2024-07-03T10:30:00", "2024-07-03T10:29:40", "move", null],
    ["same minute, the bar under way stamped with its moment", "minute", "2024-07-03T10:29:34", "2024-07-03T10:29:59", "move", null],
    ["next minute", "minute", "2024-07-03T10:30:00", "2024-07-03T10:30:05", "append", "2024-07-03T10:31:00"],
    ["the auction bar, then the first minute", "minute", "2024-07-03T09:30:00", "2024-07-03T09:30:01", "append", "2024-07-03T09:31:00"],
    ["11:30's bar takes the quotes of 11:30", "minute", "2024-07-03T11:30:00", "2024-07-03T11:30:40", "move", null],
    ["across the lunch break: 13:01 follows 11:30", "minute", "2024-07-03T11:30:00", "2024-07-03T13:00:10", "append", "2024-07-03T13:01:00"],
    ["15:00's bar takes the quotes of 15:00", "minute", "2024-07-03T15:00:00", "2024-07-03T15:00:30", "move", null],
    ["minutes without a quote: the provider has them", "minute", "2024-07-03T10:30:00", "2024-07-03T10:33:10", "reload", null],
    ["across a day: the new day's session", "minute", "2024-07-02T15:00:00", "2024-07-03T09:31:00", "reload", null],
    ["a clock set back: nothing", "minute", "2024-07-03T10:30:00", "2024-07-03T10:00:00", "none", null],
    ["day: same day", "day", "2024-07-03T00:00:00", "2024-07-03T14:00:00", "move", null],
    ["day: across a day", "day", "2024-07-02T00:00:00", "2024-07-03T09:31:00", "append", "2024-07-03T00:00:00"],
    ["week: a Tuesday in Monday's week", "week", "2024-07-01T00:00:00", "2024-07-02T10:00:00", "move", null],
    ["week: across a week, Friday to Monday", "week", "2024-07-05T00:00:00", "2024-07-08T09:31:00", "append", "2024-07-08T00:00:00"],
    ["month: the same month", "month", "2024-07-01T15:00:00", "2024-07-31T10:00:00", "move", null],
    ["month: across a month", "month", "2024-07-31T15:00:00", "2024-08-01T09:31:00", "append", "2024-08-01T15:00:00"],
  ] as const)("%s", (_name, period, last, moment, kind, stamp) => {
    const bars = [bar("2024-06-28T15:00:00", 9), bar(last)];
    const step = liveStep(bars, QUOTE, at(moment), period as KlinePeriod);
    expect(step.kind).toBe(kind);
    if (step.kind === "move") expect(step.bar).toMatchObject({ ts: at(last), close: 10.4 });
    if (step.kind === "append") {
      expect(step.bar.ts).toBe(at(stamp!));
      // A minute opens at the price; a day, week or month on the day's open with its range so far.
      expect(step.bar).toMatchObject(period === "minute" ? { open: 10.4, high: 10.4, low: 10.4, close: 10.4 } : { open: 9.8, high: 10.9, low: 9.5, close: 10.4 });
    }
    if (step.kind === "reload") expect(step.fromDay).toBe(Math.floor((at(moment) + 8 * 3_600_000) / 86_400_000));
  });
});
