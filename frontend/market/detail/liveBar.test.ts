import { describe, expect, it } from "vitest";
import { applyLivePrice, minuteFit } from "./liveBar";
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
