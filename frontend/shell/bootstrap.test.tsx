import { act } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  bootstrap,
  classifyLaunchError,
  isResizeObserverLoop,
  isTickerViewFromSearch,
  LAUNCH_FAILURE_TITLE,
  type BootstrapOptions,
} from "./bootstrap";
import { useEventBus } from "./eventBus";
import { getTraceId, setTraceId } from "./traceId";

// Each test gets its own window, so the handlers that bootstrap installs for
// the page's whole life do not pile up across tests.
function freshWindow(withRoot = true): Window {
  const doc = document.implementation.createHTMLDocument("Tavelund");
  if (withRoot) {
    const root = doc.createElement("div");
    root.id = "root";
    doc.body.append(root);
  }
  return Object.assign(new EventTarget(), { document: doc }) as unknown as Window;
}

function analytics() {
  return { startAnalytics: vi.fn(), trackEvent: vi.fn() };
}

function Frame() {
  return <p data-testid="frame">frame</p>;
}

function Ticker() {
  return <p data-testid="ticker">ticker</p>;
}

function start(win: Window, overrides: Partial<BootstrapOptions> = {}) {
  const deps = analytics();
  const closeWindow = vi.fn(async () => {});
  let handle!: ReturnType<typeof bootstrap>;
  act(() => {
    handle = bootstrap({ search: "", App: Frame, TickerApp: Ticker, analytics: deps, win, closeWindow, ...overrides });
  });
  return { handle, deps, closeWindow };
}

function errorEvent(win: Window, init: { error?: unknown; message?: string }) {
  const event = new ErrorEvent("error", { cancelable: true, ...init });
  win.dispatchEvent(event);
  return event;
}

function rejectionEvent(win: Window, reason: unknown) {
  const event = new Event("unhandledrejection", { cancelable: true }) as PromiseRejectionEvent;
  Object.defineProperty(event, "reason", { value: reason });
  win.dispatchEvent(event);
}

function failureText(win: Window) {
  const root = win.document.getElementById("root")!;
  return { title: root.querySelector("h1")?.textContent, message: root.querySelector("p")?.textContent, root };
}

beforeEach(() => {
  // The real flag registry initialises inside the main view; keep it off the network.
  (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__ = [];
});

afterEach(() => {
  setTraceId(undefined);
  delete (globalThis as { __TAVELUND_E2E_FLAGS__?: unknown }).__TAVELUND_E2E_FLAGS__;
});

describe("view choice", () => {
  it.each([
    ["?view=ticker", true],
    ["?view=ticker&x=1", true],
    ["?view=ticker&view=main", true],
    ["?view=main&view=ticker", false],
    ["?view=Ticker", false],
    ["?view=", false],
    ["", false],
  ])("%s selects the ticker view: %s", (search, ticker) => {
    expect(isTickerViewFromSearch(search)).toBe(ticker);
  });
});

describe("classifyLaunchError and isResizeObserverLoop", () => {
  it.each<[unknown, string]>([
    [new Error("ResizeObserver loop completed with undelivered notifications."), "resize_observer"],
    ["Failed to fetch dynamically imported module", "network"],
    [new TypeError("NetworkError when attempting"), "network"],
    [new Error("Importing a module script failed"), "module_load"],
    ["Cannot find module './x'", "module_load"],
    [new Error("Target container is not a DOM element (root)"), "root_missing"],
    [new Error("boom"), "unknown"],
    [undefined, "unknown"],
    [null, "unknown"],
    [42, "unknown"],
    [Object.create(null), "unknown"],
  ])("%s -> %s", (value, reason) => {
    expect(classifyLaunchError(value)).toBe(reason);
  });

  it("matches the ResizeObserver text case-sensitively", () => {
    expect(isResizeObserverLoop("ResizeObserver loop limit exceeded")).toBe(true);
    expect(isResizeObserverLoop(new Error("ResizeObserver loop completed"))).toBe(true);
    expect(isResizeObserverLoop("resizeobserver loop")).toBe(false);
    expect(isResizeObserverLoop(undefined)).toBe(false);
  });
});

describe("main view", () => {
  it("sets a trace id first, starts analytics cold and mounts the tree with the bus", () => {
    const win = freshWindow();
    let busSeen = false;
    function App() {
      busSeen = typeof useEventBus().publish === "function";
      return <Frame />;
    }
    const { deps, handle } = start(win, { App });
    expect(handle.isTickerView).toBe(false);
    expect(win.document.documentElement.dataset.view).toBe("main");
    expect(getTraceId()).toMatch(/^[0-9a-f-]{36}$/);
    expect(deps.startAnalytics).toHaveBeenCalledWith({ isColdStart: true });
    expect(win.document.querySelector('[data-testid="frame"]')).not.toBeNull();
    expect(busSeen).toBe(true);
  });

  it("a failure thrown long after start replaces the page with the failure text, literally", () => {
    const win = freshWindow();
    const { deps } = start(win);
    errorEvent(win, { error: new Error("<b>bad</b> & worse") });
    const page = failureText(win);
    expect(page.title).toBe(LAUNCH_FAILURE_TITLE);
    expect(page.title).toBe("Tavelund启动失败");
    expect(page.message).toBe("<b>bad</b> & worse");
    expect(page.root.querySelector("b")).toBeNull();
    expect(win.document.querySelector('[data-testid="frame"]')).toBeNull();
    expect(deps.trackEvent).toHaveBeenCalledWith("launch_error", { reason: "unknown" });
    const main = page.root.querySelector("main")!;
    expect(main.style.background).toMatch(/#111827|rgb\(17, 24, 39\)/);
    expect(main.style.minHeight).toBe("100vh");
  });

  it("an error event that carries no error object shows its message", () => {
    const win = freshWindow();
    start(win);
    errorEvent(win, { message: "Script error." });
    expect(failureText(win).message).toBe("Script error.");
  });

  it("a later failure overwrites the page with its own message and sends its own launch_error", () => {
    const win = freshWindow();
    const { deps } = start(win);
    errorEvent(win, { error: new Error("first fetch failed") });
    rejectionEvent(win, "second");
    expect(failureText(win).message).toBe("second");
    expect(win.document.querySelectorAll("h1").length).toBe(1);
    expect(deps.trackEvent.mock.calls).toEqual([
      ["launch_error", { reason: "network" }],
      ["launch_error", { reason: "unknown" }],
    ]);
  });

  it("a ResizeObserver loop error event is swallowed; the same text as a rejection shows the page", () => {
    const win = freshWindow();
    const { deps } = start(win);
    const event = errorEvent(win, { message: "ResizeObserver loop completed with undelivered notifications." });
    expect(event.defaultPrevented).toBe(true);
    expect(win.document.querySelector('[data-testid="frame"]')).not.toBeNull();
    expect(deps.trackEvent).not.toHaveBeenCalled();
    rejectionEvent(win, new Error("ResizeObserver loop completed"));
    expect(failureText(win).title).toBe(LAUNCH_FAILURE_TITLE);
    expect(deps.trackEvent).toHaveBeenCalledWith("launch_error", { reason: "resize_observer" });
  });

  it("a rejection whose reason is undefined shows the text undefined with the reason unknown", () => {
    const win = freshWindow();
    const { deps } = start(win);
    rejectionEvent(win, undefined);
    expect(failureText(win).message).toBe("undefined");
    expect(deps.trackEvent).toHaveBeenCalledWith("launch_error", { reason: "unknown" });
  });

  it("a failing start (analytics throwing) shows the page; a throwing trackEvent does not stop it", () => {
    const win = freshWindow();
    const deps = {
      startAnalytics: () => {
        throw new Error("analytics module failed");
      },
      trackEvent: () => {
        throw new Error("no analytics");
      },
    };
    start(win, { analytics: deps });
    expect(failureText(win)).toMatchObject({ title: LAUNCH_FAILURE_TITLE, message: "analytics module failed" });
  });

  it("without a root element sends launch_error and shows nothing", () => {
    const win = freshWindow(false);
    const { deps } = start(win);
    expect(deps.trackEvent).toHaveBeenCalledWith("launch_error", { reason: "root_missing" });
    expect(win.document.querySelector("h1")).toBeNull();
  });

  it("an error thrown by a component while rendering ends on the failure page", async () => {
    const win = freshWindow();
    vi.spyOn(console, "error").mockImplementation(() => {});
    let explode: () => void = () => {};
    function Fragile() {
      const [broken, setBroken] = useState(false);
      useEffect(() => {
        explode = () => setBroken(true);
      }, []);
      if (broken) throw new Error("render failed in click handler");
      return <Frame />;
    }
    const { deps } = start(win, { App: Fragile });
    // Outside act, as in the real page: React reports the escaped error itself.
    const actEnv = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnv.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      explode();
      await vi.waitFor(() => expect(failureText(win).title).toBe(LAUNCH_FAILURE_TITLE), { timeout: 10_000 });
      await new Promise((resolve) => setTimeout(resolve, 20));
    } finally {
      actEnv.IS_REACT_ACT_ENVIRONMENT = true;
    }
    expect(failureText(win)).toMatchObject({ title: LAUNCH_FAILURE_TITLE, message: "render failed in click handler" });
    expect(deps.trackEvent).toHaveBeenCalledWith("launch_error", { reason: "unknown" });
  });
});

describe("ticker view", () => {
  it("sets data-view, mounts only the ticker page, sets no trace id and starts no analytics", () => {
    const win = freshWindow();
    const { deps, handle } = start(win, { search: "?view=ticker" });
    expect(handle.isTickerView).toBe(true);
    expect(win.document.documentElement.dataset.view).toBe("ticker");
    expect(win.document.querySelector('[data-testid="ticker"]')).not.toBeNull();
    expect(getTraceId()).toBeUndefined();
    expect(deps.startAnalytics).not.toHaveBeenCalled();
  });

  it("an uncaught error logs, empties the root, closes the window and sends no launch_error", async () => {
    const win = freshWindow();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { deps, closeWindow } = start(win, { search: "?view=ticker" });
    const failure = new Error("ticker broke");
    errorEvent(win, { error: failure });
    expect(error).toHaveBeenCalledWith("[ticker] bootstrap failed, closing ticker window:", failure);
    expect(win.document.getElementById("root")!.childNodes.length).toBe(0);
    await Promise.resolve();
    await Promise.resolve();
    expect(closeWindow).toHaveBeenCalledTimes(1);
    expect(deps.trackEvent).not.toHaveBeenCalled();
  });

  it("a failed close is logged", async () => {
    const win = freshWindow();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { handle } = start(win, {
      search: "?view=ticker",
      closeWindow: async () => {
        throw "window gone";
      },
    });
    handle.closeTickerAfterBootstrapError(new Error("x"));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[ticker] close failed:", "window gone"), { timeout: 10_000 });
  });
});
