import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, EventBusProvider, type EventBus } from "./eventBus";
import {
  createFeatureFlagRegistry,
  createRemoteFlagFetcher,
  FEATURE_FLAG_CACHE_KEY,
  FeatureFlagError,
  FeatureFlagProvider,
  parseQuoteSourcePriority,
  RemoteConfigParseError,
  REMOTE_CONFIG_KEYS,
  useFeatureFlag,
  type FlagFetcher,
  type FlagValue,
} from "./featureFlags";

/** A fetcher whose answers the test releases one by one. */
function scriptedFetcher() {
  const pending: Array<{ resolve: (m: Map<string, FlagValue>) => void; reject: (e: unknown) => void }> = [];
  const fetcher: FlagFetcher & { calls: number } = {
    calls: 0,
    fetch() {
      fetcher.calls += 1;
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
  };
  return {
    fetcher,
    answer(entries: Array<[string, FlagValue]>) {
      pending.shift()!.resolve(new Map(entries));
    },
    fail(error: unknown) {
      pending.shift()!.reject(error);
    },
  };
}

function okFetcher(entries: Array<[string, FlagValue]>): FlagFetcher {
  return { fetch: async () => new Map(entries) };
}

function failingFetcher(error: unknown): FlagFetcher {
  return {
    fetch: async () => {
      throw error;
    },
  };
}

async function flushMicrotasks() {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

let bus: EventBus;
let published: Array<[string, unknown]>;

beforeEach(() => {
  localStorage.clear();
  bus = createEventBus();
  published = [];
  bus.subscribe("feature-flag.changed", (p) => void published.push(["feature-flag.changed", p]));
  bus.subscribe("feature-flag.ready", (p) => void published.push(["feature-flag.ready", p]));
  delete (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("remote fetcher", () => {
  it("GETs <base>/feature-flags with Accept json and no authorisation, keeping valid entries only", async () => {
    const fetchImpl = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) =>
      jsonResponse({
        flags: [
          { key: "features.priceAlert.enabled", value: true },
          { key: 7, value: true },
          { key: "nullish", value: null },
          { key: "quote.sourcePriority", value: ["tencent"] },
          "garbage",
          { key: "n", value: 1 },
          { key: "n", value: 2 },
        ],
      }),
    );
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "http://127.0.0.1:1234/api/", fetchImpl });
    const flags = await fetcher.fetch();
    expect([...flags]).toEqual([
      ["features.priceAlert.enabled", true],
      ["quote.sourcePriority", ["tencent"]],
      ["n", 2],
    ]);
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:1234/api/feature-flags");
    expect(init?.method).toBe("GET");
    expect(init?.headers).toEqual({ Accept: "application/json" });
  });

  it.each<[string, () => Response, string | RegExp]>([
    ["a non-success status", () => jsonResponse({}, 503), "feature flags request failed: 503"],
    ["a body that is not JSON", () => jsonResponse("<html>"), /JSON/],
    ["flags that are not a list", () => jsonResponse({ flags: { a: 1 } }), "feature flags response: flags is not a list"],
    ["a reply that is not an object", () => jsonResponse("null"), "feature flags response is not an object"],
  ])("fails on %s", async (_name, reply, message) => {
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "http://127.0.0.1:1", fetchImpl: async () => reply() });
    await expect(fetcher.fetch()).rejects.toThrow(message);
  });

  it("a reply without a flags list is an empty map", async () => {
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "http://x", fetchImpl: async () => jsonResponse({}) });
    expect((await fetcher.fetch()).size).toBe(0);
  });

  it("fails without a base URL instead of fetching a relative path", async () => {
    const fetchImpl = vi.fn();
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "", fetchImpl });
    await expect(fetcher.fetch()).rejects.toThrow("base URL is not set");
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it("gives up after its time limit and aborts the request", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetchImpl = (_url: string, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        signal = init?.signal ?? undefined;
        signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "http://x", fetchImpl: fetchImpl as typeof fetch });
    const result = fetcher.fetch();
    const settled = expect(result).rejects.toThrow("feature flags request timed out after 10000 ms");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await settled;
    expect(signal?.aborted).toBe(true);
  });

  it("with __TAVELUND_E2E_FLAGS__ set makes no request and uses its valid pairs", async () => {
    const fetchImpl = vi.fn();
    const fetcher = createRemoteFlagFetcher({ baseUrl: () => "http://x", fetchImpl });
    (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__ = [];
    expect((await fetcher.fetch()).size).toBe(0);
    (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__ = [["a", true], [1, true], ["b", null], ["c"]];
    expect([...(await fetcher.fetch())]).toEqual([["a", true]]);
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});

describe("FeatureFlagRegistry reads", () => {
  it("reads typed values with defaults; a value of another kind reads as the default", async () => {
    const registry = createFeatureFlagRegistry(
      okFetcher([
        ["bool", true],
        ["text", "true"],
        ["num", 3],
        ["list", ["a"]],
        ["obj", { a: 1 }],
      ]),
      bus,
    );
    expect(registry.isEnabled("bool")).toBe(false);
    await registry.refresh();
    expect(registry.isEnabled("bool")).toBe(true);
    expect(registry.isEnabled("text")).toBe(false);
    expect(registry.isEnabled("text", true)).toBe(true);
    expect(registry.isEnabled("missing")).toBe(false);
    expect(registry.getValue("num", 0)).toBe(3);
    expect(registry.getValue("text", 0)).toBe(0);
    expect(registry.getValue("num", "x")).toBe("x");
    expect(registry.getValue("list", [] as string[])).toEqual(["a"]);
    expect(registry.getValue("obj", [] as unknown[])).toEqual({ a: 1 });
    expect(registry.getValue("list", {})).toEqual(["a"]);
  });
});

describe("FeatureFlagRegistry lifecycle", () => {
  it("goes default -> cache (version 7) -> remote (version 8) and writes the cache", async () => {
    localStorage.setItem(
      FEATURE_FLAG_CACHE_KEY,
      JSON.stringify({ version: 7, fetchedAt: 1000, entries: [["features.priceAlert.enabled", true]] }),
    );
    const script = scriptedFetcher();
    const registry = createFeatureFlagRegistry(script.fetcher, bus, { now: () => 5000 });
    const sources: Array<[string, number]> = [];
    registry.subscribe((s) => void sources.push([s.source, s.version]));
    expect(registry.getSnapshot().source).toBe("default");
    const init = registry.initialize();
    expect(registry.getSnapshot()).toMatchObject({ source: "cache", version: 7, fetchedAt: 1000 });
    expect(registry.isEnabled("features.priceAlert.enabled")).toBe(true);
    await flushMicrotasks();
    expect(published).toEqual([["feature-flag.changed", { changedKeys: ["features.priceAlert.enabled"] }]]);
    script.answer([["features.hkUsQuotes.enabled", true]]);
    await init;
    await flushMicrotasks();
    expect(registry.getSnapshot()).toMatchObject({ source: "remote", version: 8, fetchedAt: 5000 });
    expect(sources).toEqual([
      ["cache", 7],
      ["remote", 8],
    ]);
    expect(published.slice(1)).toEqual([
      ["feature-flag.changed", { changedKeys: ["features.hkUsQuotes.enabled", "features.priceAlert.enabled"] }],
      ["feature-flag.ready", {}],
    ]);
    expect(JSON.parse(localStorage.getItem(FEATURE_FLAG_CACHE_KEY)!)).toEqual({
      version: 8,
      fetchedAt: 5000,
      entries: [["features.hkUsQuotes.enabled", true]],
    });
  });

  it("with the service unreachable on a fresh install: defaults, one ready, no cache written", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const registry = createFeatureFlagRegistry(failingFetcher(new TypeError("Failed to fetch")), bus);
    await registry.initialize();
    await registry.initialize();
    await flushMicrotasks();
    expect(registry.getSnapshot().source).toBe("default");
    expect(registry.isEnabled(REMOTE_CONFIG_KEYS.FEATURES_PRICE_ALERT_ENABLED)).toBe(false);
    expect(published).toEqual([["feature-flag.ready", {}]]);
    expect(localStorage.getItem(FEATURE_FLAG_CACHE_KEY)).toBeNull();
    expect(warn).toHaveBeenCalledWith(
      "[feature-flag] initial refresh failed; keeping default snapshot:",
      expect.objectContaining({ name: "FeatureFlagError", code: "REFRESH_FAILED", message: "Failed to fetch" }),
    );
  });

  it("concurrent refreshes share one request and one snapshot", async () => {
    const script = scriptedFetcher();
    const registry = createFeatureFlagRegistry(script.fetcher, bus);
    const a = registry.refresh();
    const b = registry.refresh();
    expect(a).toBe(b);
    script.answer([["x", 1]]);
    const [sa, sb] = await Promise.all([a, b]);
    expect(sa).toBe(sb);
    expect(script.fetcher.calls).toBe(1);
    const c = registry.refresh();
    expect(script.fetcher.calls).toBe(2);
    script.answer([["x", 1]]);
    expect((await c).version).toBe(2);
  });

  it("a failed refresh keeps the version and cache, notifies nobody and rejects with REFRESH_FAILED", async () => {
    const script = scriptedFetcher();
    const registry = createFeatureFlagRegistry(script.fetcher, bus);
    const listener = vi.fn();
    registry.subscribe(listener);
    const first = registry.refresh();
    script.answer([["x", true]]);
    await first;
    await flushMicrotasks();
    const cacheText = localStorage.getItem(FEATURE_FLAG_CACHE_KEY);
    listener.mockClear();
    const second = registry.refresh();
    script.fail("service down");
    const error = await second.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FeatureFlagError);
    expect(error).toMatchObject({ code: "REFRESH_FAILED", message: "service down", cause: "service down" });
    await flushMicrotasks();
    expect(registry.getSnapshot().version).toBe(1);
    expect(localStorage.getItem(FEATURE_FLAG_CACHE_KEY)).toBe(cacheText);
    expect(listener).not.toHaveBeenCalled();
    // The in-flight mark is cleared after a failure.
    const third = registry.refresh();
    script.answer([["x", true]]);
    expect((await third).version).toBe(2);
  });

  it("passes a FeatureFlagError from the fetcher through unchanged", async () => {
    const own = new FeatureFlagError("REFRESH_FAILED", "custom");
    const registry = createFeatureFlagRegistry(failingFetcher(own), bus);
    await expect(registry.refresh()).rejects.toBe(own);
  });

  it("calls listeners after every fetch but publishes changes only for new, changed or removed keys", async () => {
    const list = ["a"];
    let entries: Array<[string, FlagValue]> = [
      ["b", true],
      ["n", 1],
      ["gone", "x"],
    ];
    const registry = createFeatureFlagRegistry({ fetch: async () => new Map(entries) }, bus);
    const listener = vi.fn();
    registry.subscribe(listener);
    await registry.refresh();
    await flushMicrotasks();
    published.length = 0;
    entries = [
      ["b", true],
      ["n", 1],
    ];
    await registry.refresh();
    await flushMicrotasks();
    expect(published).toEqual([["feature-flag.changed", { changedKeys: ["gone"] }]]);
    published.length = 0;
    await registry.refresh();
    await flushMicrotasks();
    expect(published).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(3);
    entries = [["l", list]];
    await registry.refresh();
    entries = [["l", [...list]]];
    await registry.refresh();
    await flushMicrotasks();
    expect(published.at(-1)).toEqual(["feature-flag.changed", { changedKeys: ["l"] }]);
  });

  it("notifies listeners in a microtask, when getSnapshot already returns the new snapshot; a throwing listener is skipped", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const registry = createFeatureFlagRegistry(okFetcher([["x", 1]]), bus);
    const seen: number[] = [];
    registry.subscribe(() => {
      throw new Error("bad listener");
    });
    registry.subscribe((s) => void seen.push(registry.getSnapshot().version, s.version));
    const off = registry.subscribe(() => void seen.push(-1));
    off();
    off();
    const snapshot = await registry.refresh();
    await flushMicrotasks();
    expect(seen).toEqual([snapshot.version, snapshot.version]);
    expect(warn).toHaveBeenCalledWith("[feature-flag] listener threw:", expect.any(Error));
  });

  it.each([
    ["not JSON", "{oops", true],
    ["no entries list", JSON.stringify({ version: 1, fetchedAt: 1 }), false],
    ["version as text", JSON.stringify({ version: "1", fetchedAt: 1, entries: [] }), false],
    ["a negative version", JSON.stringify({ version: -3, fetchedAt: 1, entries: [] }), false],
    ["an entry that is not a pair", JSON.stringify({ version: 1, fetchedAt: 1, entries: [["a", true], ["b"]] }), false],
    ["an entry with a null value", JSON.stringify({ version: 1, fetchedAt: 1, entries: [["a", null]] }), false],
    ["a list in place of the record", JSON.stringify([1, 2]), false],
  ])("a cache record with %s counts as no cache and stays stored", async (_name, text, warns) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem(FEATURE_FLAG_CACHE_KEY, text);
    const registry = createFeatureFlagRegistry(failingFetcher(new Error("offline")), bus);
    await registry.initialize();
    expect(registry.getSnapshot().source).toBe("default");
    expect(localStorage.getItem(FEATURE_FLAG_CACHE_KEY)).toBe(text);
    const parseWarned = warn.mock.calls.some((c) => c[0] === "[feature-flag/storage] cache JSON parse failed; discarding:");
    expect(parseWarned).toBe(warns);
  });

  it("logs storage failures and goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const registry = createFeatureFlagRegistry(okFetcher([["x", true]]), bus);
    await registry.initialize();
    expect(registry.isEnabled("x")).toBe(true);
    expect(warn).toHaveBeenCalledWith("[feature-flag/storage] localStorage.getItem failed:", expect.any(Error));
    expect(warn).toHaveBeenCalledWith("[feature-flag/storage] localStorage.setItem failed:", expect.any(Error));
  });

  it("after dispose: subscribe throws, refresh and initialize reject, reads keep answering", async () => {
    const registry = createFeatureFlagRegistry(okFetcher([["x", true]]), bus);
    await registry.refresh();
    registry.dispose();
    registry.dispose();
    expect(() => registry.subscribe(() => {})).toThrow("subscribe(): FeatureFlagRegistry has been disposed");
    await expect(registry.refresh()).rejects.toMatchObject({
      code: "DISPOSED",
      message: "refresh(): FeatureFlagRegistry has been disposed",
    });
    await expect(registry.initialize()).rejects.toMatchObject({
      code: "DISPOSED",
      message: "initialize(): FeatureFlagRegistry has been disposed",
    });
    expect(registry.isEnabled("x")).toBe(true);
  });

  it("with __TAVELUND_E2E_FLAGS__ empty the remote fetcher sends nothing and the registry holds no flags", async () => {
    const fetchImpl = vi.fn();
    (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__ = [];
    const registry = createFeatureFlagRegistry(createRemoteFlagFetcher({ baseUrl: () => "http://x", fetchImpl }), bus);
    await registry.refresh();
    expect(registry.getSnapshot().flags.size).toBe(0);
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});

describe("parseQuoteSourcePriority", () => {
  it("returns a frozen copy of a list of non-empty texts", () => {
    const input = ["tencent", "eastmoney"];
    const out = parseQuoteSourcePriority(input);
    expect(out).toEqual(input);
    expect(out).not.toBe(input);
    expect(Object.isFrozen(out)).toBe(true);
  });

  it.each<[unknown, string]>([
    ["tencent", "expected array, got string"],
    [5, "expected array, got number"],
    [true, "expected array, got boolean"],
    [{ a: 1 }, "expected array, got object"],
    [undefined, "expected array, got undefined"],
    [["eastmoney", ""], "element at index 1 must be a non-empty string"],
    [[3], "element at index 0 must be a non-empty string"],
  ])("rejects %j", (value, detail) => {
    let error: unknown;
    try {
      parseQuoteSourcePriority(value);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(RemoteConfigParseError);
    expect(error).toMatchObject({
      name: "RemoteConfigParseError",
      key: "quote.sourcePriority",
      message: `[remote-config] key "quote.sourcePriority" parse failed: ${detail}`,
    });
  });
});

describe("FeatureFlagProvider and useFeatureFlag", () => {
  it("throws outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useFeatureFlag("x", false))).toThrow(
      "[feature-flag] useFeatureFlag() must be called inside a <FeatureFlagRegistryContext.Provider> (FeatureFlagProvider)",
    );
  });

  it("initialises once, re-renders on a changed value, refreshes every 60 s and stops on unmount", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let answer: () => Promise<Map<string, FlagValue>> = async () => new Map([["features.priceAlert.enabled", true]]);
    const fetcher: FlagFetcher & { calls: number } = {
      calls: 0,
      fetch: () => {
        fetcher.calls += 1;
        return answer();
      },
    };
    const registry = createFeatureFlagRegistry(fetcher, bus);
    let renders = 0;
    function Flag() {
      renders += 1;
      const on = useFeatureFlag("features.priceAlert.enabled", false);
      return <span>{on ? "on" : "off"}</span>;
    }
    const wrapper = ({ children }: { children: ReactNode }) => (
      <EventBusProvider bus={bus}>
        <FeatureFlagProvider registry={registry}>{children}</FeatureFlagProvider>
      </EventBusProvider>
    );
    const view = render(<Flag />, { wrapper });
    expect(screen.getByText("off")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("on")).toBeTruthy();
    expect(fetcher.calls).toBe(1);
    const rendersAfterOn = renders;

    // The same value again: listeners run but the component does not re-render.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(fetcher.calls).toBe(2);
    expect(renders).toBe(rendersAfterOn);

    answer = async () => {
      throw new Error("offline");
    };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(fetcher.calls).toBe(3);
    expect(registry.getSnapshot().version).toBe(2);
    expect(warn).toHaveBeenCalledWith(
      "[feature-flag] periodic refresh failed; keeping current snapshot:",
      expect.objectContaining({ message: "offline" }),
    );
    view.unmount();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetcher.calls).toBe(3);
  });

  it("builds its own registry on the provided bus when given none", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__ = [["features.hkUsQuotes.enabled", true]];
    function Flag() {
      return <span>{useFeatureFlag("features.hkUsQuotes.enabled", false) ? "hk-on" : "hk-off"}</span>;
    }
    render(
      <EventBusProvider bus={bus}>
        <FeatureFlagProvider>
          <Flag />
        </FeatureFlagProvider>
      </EventBusProvider>,
    );
    expect(await screen.findByText("hk-on")).toBeTruthy();
    expect(published).toContainEqual(["feature-flag.changed", { changedKeys: ["features.hkUsQuotes.enabled"] }]);
    expect(warn).not.toHaveBeenCalled();
  });
});
