import { act, cleanup, render, renderHook } from "@testing-library/react";
import { StrictMode, useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { appEventBus, createEventBus, EventBusProvider, useBusEvent, useEventBus, type EventBus } from "./eventBus";

afterEach(cleanup);

describe("createEventBus", () => {
  it("publishing to a topic nobody subscribed does nothing and creates no entry", () => {
    const bus = createEventBus();
    expect(() => bus.publish("market.nothing", { a: 1 })).not.toThrow();
    expect(bus.subscriberCount("market.nothing")).toBe(0);
  });

  it("passes the same payload object to every handler in subscription order", () => {
    const bus = createEventBus();
    const seen: Array<[string, unknown]> = [];
    bus.subscribe("a.b", (p) => void seen.push(["first", p]));
    bus.subscribe("a.b", (p) => void seen.push(["second", p]));
    const payload = { x: 1 };
    bus.publish("a.b", payload);
    expect(seen.map(([n]) => n)).toEqual(["first", "second"]);
    expect(seen[0][1]).toBe(payload);
    expect(seen[1][1]).toBe(payload);
  });

  it("holds one function once per topic; either unsubscribe removes it; double unsubscribe is harmless", () => {
    const bus = createEventBus();
    const handler = vi.fn();
    const off1 = bus.subscribe("a.b", handler);
    const off2 = bus.subscribe("a.b", handler);
    expect(bus.subscriberCount("a.b")).toBe(1);
    bus.publish("a.b", {});
    expect(handler).toHaveBeenCalledTimes(1);
    off2();
    expect(bus.subscriberCount("a.b")).toBe(0);
    off1();
    off2();
    bus.publish("a.b", {});
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("an unsubscribe function called twice does not remove a later subscription of the same handler", () => {
    const bus = createEventBus();
    const handler = vi.fn();
    const off = bus.subscribe("a.b", handler);
    off();
    bus.subscribe("a.b", handler);
    off();
    expect(bus.subscriberCount("a.b")).toBe(1);
  });

  it("isolates a throwing handler: the others still run in order and one warning names the topic", () => {
    const bus = createEventBus();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const order: number[] = [];
    bus.subscribe("a.b", () => void order.push(1));
    bus.subscribe("a.b", () => {
      throw new Error("boom");
    });
    bus.subscribe("a.b", () => void order.push(3));
    expect(() => bus.publish("a.b", {})).not.toThrow();
    expect(order).toEqual([1, 3]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[event-bus] sync handler for "a.b" threw:');
    expect((warn.mock.calls[0][1] as Error).message).toBe("boom");
  });

  it("reports a rejected promise after publish has returned, without waiting for it", async () => {
    const bus = createEventBus();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let after = false;
    bus.subscribe("a.b", () => Promise.reject(new Error("late")));
    bus.subscribe("a.b", () => void (after = true));
    bus.publish("a.b", {});
    expect(after).toBe(true);
    expect(warn).not.toHaveBeenCalled();
    await Promise.resolve();
    await Promise.resolve();
    expect(warn).toHaveBeenCalledWith('[event-bus] async handler for "a.b" rejected:', expect.any(Error));
  });

  it("treats any returned value with a catch operation as a promise", async () => {
    const bus = createEventBus();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bus.subscribe("a.b", () => ({ catch: (fn: (r: unknown) => void) => fn("custom") }));
    bus.publish("a.b", {});
    expect(warn).toHaveBeenCalledWith('[event-bus] async handler for "a.b" rejected:', "custom");
  });

  it("a handler added during delivery waits for the next publish; one removed during it is still called", () => {
    const bus = createEventBus();
    const calls: string[] = [];
    const late = () => void calls.push("late");
    const added = () => void calls.push("added");
    let offLate = () => {};
    bus.subscribe("a.b", () => {
      calls.push("first");
      bus.subscribe("a.b", added);
      offLate();
    });
    offLate = bus.subscribe("a.b", late);
    bus.publish("a.b", {});
    expect(calls).toEqual(["first", "late"]);
    calls.length = 0;
    bus.publish("a.b", {});
    expect(calls).toEqual(["first", "added"]);
  });

  it("a nested publish delivers completely before the outer loop goes on", () => {
    const bus = createEventBus();
    const calls: string[] = [];
    bus.subscribe("a.outer", () => {
      calls.push("outer-1");
      bus.publish("a.inner", {});
    });
    bus.subscribe("a.outer", () => void calls.push("outer-2"));
    bus.subscribe("a.inner", () => void calls.push("inner"));
    bus.publish("a.outer", {});
    expect(calls).toEqual(["outer-1", "inner", "outer-2"]);
  });

  it("a once-handler that publishes its own topic runs exactly once", async () => {
    const bus = createEventBus();
    const handler = vi.fn(() => bus.publish("a.b", {}));
    bus.once("a.b", handler);
    bus.publish("a.b", {});
    bus.publish("a.b", {});
    await Promise.resolve();
    expect(handler).toHaveBeenCalledTimes(1);
    expect(bus.subscriberCount("a.b")).toBe(0);
  });

  it("reports a throwing once-handler with the asynchronous warning; its unsubscribe works before the call", async () => {
    const bus = createEventBus();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bus.once("a.b", () => {
      throw new Error("once-boom");
    });
    bus.publish("a.b", {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(warn).toHaveBeenCalledWith('[event-bus] async handler for "a.b" rejected:', expect.any(Error));
    const never = vi.fn();
    const off = bus.once("a.c", never);
    off();
    bus.publish("a.c", {});
    expect(never).not.toHaveBeenCalled();
  });

  it("clear removes every topic", () => {
    const bus = createEventBus();
    bus.subscribe("a.b", () => {});
    bus.subscribe("c.d", () => {});
    bus.clear();
    expect(bus.subscriberCount("a.b")).toBe(0);
    expect(bus.subscriberCount("c.d")).toBe(0);
  });

  it("two buses (two windows) never see each other's topics", () => {
    const main = createEventBus();
    const ticker = createEventBus();
    const handler = vi.fn();
    ticker.subscribe("a.b", handler);
    main.publish("a.b", {});
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("appEventBus", () => {
  it("has the telemetry bridge attached from the start", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    appEventBus.publish("circuit-breaker.closed", { source: "eastmoney:sh:quote" });
    expect(info).toHaveBeenCalledWith("[telemetry]", expect.stringContaining('"name":"circuit-breaker.closed"'));
    const line = info.mock.calls.find(([tag]) => tag === "[telemetry]")![1] as string;
    expect(JSON.parse(line)).toMatchObject({ payload: { source: "eastmoney:sh:quote" } });
  });
});

describe("EventBusProvider and hooks", () => {
  function Probe({ onBus }: { onBus: (bus: EventBus) => void }) {
    onBus(useEventBus());
    return null;
  }

  it("useEventBus outside a provider throws the programming-error message", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useEventBus())).toThrow(
      "[event-bus] useEventBus must be called inside <EventBusProvider>",
    );
  });

  it("without a bus keeps one bus across re-renders and clears it on unmount", () => {
    const seen: EventBus[] = [];
    const view = render(
      <StrictMode>
        <EventBusProvider>
          <Probe onBus={(bus) => seen.push(bus)} />
        </EventBusProvider>
      </StrictMode>,
    );
    view.rerender(
      <StrictMode>
        <EventBusProvider>
          <Probe onBus={(bus) => seen.push(bus)} />
        </EventBusProvider>
      </StrictMode>,
    );
    expect(new Set(seen).size).toBe(1);
    const own = seen[0];
    own.subscribe("a.b", () => {});
    view.unmount();
    expect(own.subscriberCount("a.b")).toBe(0);
  });

  it("with a bus given, unmounting leaves the bus and its subscriptions untouched", () => {
    const bus = createEventBus();
    const outside = bus.subscribe("a.b", () => {});
    const view = render(
      <EventBusProvider bus={bus}>
        <Probe onBus={(b) => expect(b).toBe(bus)} />
      </EventBusProvider>,
    );
    view.unmount();
    expect(bus.subscriberCount("a.b")).toBe(1);
    outside();
  });

  it("clears and drops its own bus when a bus is given later", () => {
    const seen: EventBus[] = [];
    const given = createEventBus();
    const view = render(
      <EventBusProvider>
        <Probe onBus={(bus) => seen.push(bus)} />
      </EventBusProvider>,
    );
    const own = seen[0];
    own.subscribe("a.b", () => {});
    view.rerender(
      <EventBusProvider bus={given}>
        <Probe onBus={(bus) => seen.push(bus)} />
      </EventBusProvider>,
    );
    expect(seen[seen.length - 1]).toBe(given);
    expect(own.subscriberCount("a.b")).toBe(0);
  });

  it("useBusEvent subscribes while mounted and resubscribes when the handler changes", () => {
    const bus = createEventBus();
    const first = vi.fn();
    const second = vi.fn();
    let setHandler: (h: () => void) => void = () => {};
    function Listener() {
      const [handler, set] = useState<() => void>(() => first);
      setHandler = (h) => set(() => h);
      useBusEvent("a.b", handler);
      return null;
    }
    const wrapper = ({ children }: { children: ReactNode }) => <EventBusProvider bus={bus}>{children}</EventBusProvider>;
    const view = render(<Listener />, { wrapper });
    bus.publish("a.b", {});
    expect(first).toHaveBeenCalledTimes(1);
    act(() => setHandler(second));
    bus.publish("a.b", {});
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(bus.subscriberCount("a.b")).toBe(1);
    view.unmount();
    expect(bus.subscriberCount("a.b")).toBe(0);
  });
});
