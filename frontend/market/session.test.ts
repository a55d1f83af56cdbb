// Judged under a machine zone far from every exchange, so a clock that reads
// local time instead of the exchange's would fail here.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Pacific/Auckland";

import { describe, expect, it } from "vitest";
import { formatClockMinute, getMarketSession, isRegularSession, nextSessionOpen, sessionMinuteOfSlot, tradingDayAt } from "./session";

// 2024-07-03 is a Wednesday; July is summer time in New York (UTC-4).
function at(utcIso: string): Date {
  return new Date(utcIso);
}
function shanghai(hhmm: string, day = "2024-07-03"): Date {
  return at(`${day}T${hhmm}:00+08:00`);
}
function hongKong(hhmm: string): Date {
  return at(`2024-07-03T${hhmm}:00+08:00`);
}
function newYork(hhmm: string): Date {
  return at(`2024-07-03T${hhmm}:00-04:00`);
}

describe("session clock", () => {
  it("runs under the far-away machine zone", () => {
    expect(new Date("2024-07-03T00:00:00Z").getTimezoneOffset()).toBe(-720);
  });

  it.each([
    ["09:29", "closed"],
    ["09:30", "regular"],
    ["11:30", "regular"],
    ["11:31", "lunch"],
    ["12:59", "lunch"],
    ["13:00", "regular"],
    ["15:00", "regular"],
    ["15:01", "closed"],
    ["00:00", "closed"],
  ])("A-shares at %s Shanghai: %s", (time, phase) => {
    for (const market of ["sh", "sz", "bj"]) expect(getMarketSession(shanghai(time), market)).toBe(phase);
  });

  it.each([
    ["09:29", "closed"],
    ["09:30", "regular"],
    ["11:59", "regular"],
    ["12:00", "lunch"],
    ["12:59", "lunch"],
    ["13:00", "regular"],
    ["15:59", "regular"],
    ["16:00", "auction"],
    ["16:10", "auction"],
    ["16:11", "closed"],
  ])("Hong Kong at %s: %s", (time, phase) => {
    expect(getMarketSession(hongKong(time), "hk")).toBe(phase);
  });

  it.each([
    ["03:59", "closed"],
    ["04:00", "pre"],
    ["09:29", "pre"],
    ["09:30", "regular"],
    ["15:59", "regular"],
    ["16:00", "post"],
    ["19:59", "post"],
    ["20:00", "closed"],
    ["00:00", "closed"],
  ])("New York at %s: %s", (time, phase) => {
    expect(getMarketSession(newYork(time), "us")).toBe(phase);
  });

  it("follows summer time and the exchange's own weekday", () => {
    expect(getMarketSession(at("2024-07-01T13:30:00Z"), "us")).toBe("regular");
    // Monday 08:00 in Shanghai is Sunday 20:00 in New York.
    expect(getMarketSession(shanghai("08:00", "2024-07-01"), "us")).toBe("closed");
    expect(getMarketSession(shanghai("10:00", "2024-07-06"), "sh")).toBe("closed");
    // Sunday 23:00 in New York is already Monday 15:00 in Auckland.
    expect(getMarketSession(at("2024-07-07T23:00:00-04:00"), "us")).toBe("closed");
    expect(getMarketSession(at("2024-07-07T10:00:00-04:00"), "us")).toBe("closed");
    // Friday 10:00 in New York is Saturday 02:00 in Auckland: still trading.
    expect(getMarketSession(at("2024-07-05T10:00:00-04:00"), "us")).toBe("regular");
    // Winter: 09:30 New York is 14:30 UTC.
    expect(getMarketSession(at("2024-01-03T14:30:00Z"), "us")).toBe("regular");
    expect(getMarketSession(at("2024-01-03T14:29:00Z"), "us")).toBe("pre");
  });

  it("judges A-share hours when no market is given", () => {
    const tenInShanghai = shanghai("10:00");
    expect(isRegularSession(tenInShanghai)).toBe(true);
    expect(isRegularSession(tenInShanghai, "us")).toBe(false);
    expect(isRegularSession(shanghai("12:00"))).toBe(false);
    expect(getMarketSession(tenInShanghai, "xx")).toBe("regular");
    expect(isRegularSession(tenInShanghai.getTime())).toBe(true);
  });

  it("reads each minute afresh when asked in turn, across the zones and back", () => {
    const lastOfMorning = shanghai("11:30").getTime() + 59_999;
    expect(getMarketSession(lastOfMorning, "sh")).toBe("regular");
    expect(getMarketSession(lastOfMorning + 1, "sh")).toBe("lunch");
    expect(getMarketSession(newYork("09:30"), "us")).toBe("regular");
    expect(getMarketSession(newYork("09:30").getTime() - 1, "us")).toBe("pre");
    expect(getMarketSession(lastOfMorning, "sh")).toBe("regular");
    // A minute of another day is another minute, though its clock reads the same.
    expect(getMarketSession(shanghai("10:00", "2024-07-06"), "sh")).toBe("closed");
    expect(getMarketSession(shanghai("10:00", "2024-07-05"), "sh")).toBe("regular");
  });

  it.each([[Number.NaN], [new Date("not a date")], [Number.POSITIVE_INFINITY]])("reads an invalid instant %s as closed", (instant) => {
    expect(getMarketSession(instant, "sh")).toBe("closed");
    expect(isRegularSession(instant, "us")).toBe(false);
  });
});

describe("slots of the minute chart", () => {
  it.each([
    [0, "09:30"],
    [1, "09:31"],
    [15, "09:45"],
    [90, "11:00"],
    [119, "11:29"],
    [120, "11:30"],
    [121, "13:01"],
    [150, "13:30"],
    [239, "14:59"],
    [240, "15:00"],
    [241, null],
    [-1, null],
    [2.5, null],
  ])("slot %s is %s", (slot, clock) => {
    const minute = sessionMinuteOfSlot(slot);
    expect(minute === null ? null : formatClockMinute(minute)).toBe(clock);
    // Every minute a slot names is one of the A-share session.
    if (minute !== null) expect(getMarketSession(shanghai(formatClockMinute(minute)), "sh")).toBe("regular");
  });
});

describe("the trading day", () => {
  const at = (text: string) => Date.parse(`${text}+08:00`);
  const day = (date: string) => Date.parse(`${date}T00:00:00Z`) / 86_400_000;
  it.each([
    // moment in Shanghai, its trading day, the next open after it
    ["2026-12-18T09:29:59", "2026-12-17", "2026-12-18T09:30:00"],
    ["2026-12-18T09:30:00", "2026-12-18", "2026-12-21T09:30:00"],
    ["2026-12-18T23:59:00", "2026-12-18", "2026-12-21T09:30:00"],
    ["2026-12-20T12:00:00", "2026-12-18", "2026-12-21T09:30:00"],
    ["2026-12-21T08:00:00", "2026-12-18", "2026-12-21T09:30:00"],
    ["2026-12-21T14:59:00", "2026-12-21", "2026-12-22T09:30:00"],
  ])("at %s the day is %s and the next open %s", (moment, trading, open) => {
    expect(tradingDayAt(at(moment))).toBe(day(trading));
    expect(nextSessionOpen(at(moment))).toBe(at(open));
  });
});
