// The page's start: decide the view, install the two global failure handlers
// for the page's whole life, and mount the view's component tree. A failure in
// the main window replaces the page with a fixed launch-failure page; in the
// ticker window it closes that window.

import { StrictMode, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { isDesktopShell } from "../desktop/bridge";
import { appEventBus, EventBusProvider } from "./eventBus";
import { FeatureFlagProvider, featureFlagRegistry } from "./featureFlags";
import { adoptStyleNonce } from "./styleNonce";
import { newTraceId, setTraceId } from "./traceId";
import { closeCurrentWindow } from "./windowOps";

export type LaunchErrorReason = "resize_observer" | "network" | "module_load" | "root_missing" | "unknown";

export const LAUNCH_FAILURE_TITLE = "Tavelund启动失败";

/** True exactly when the first "view" query value is "ticker". */
export function isTickerViewFromSearch(search: string): boolean {
  return new URLSearchParams(search).get("view") === "ticker";
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // Objects without a prototype have no text form of their own.
    return Object.prototype.toString.call(value);
  }
}

// For classification a missing value counts as the empty text.
function textForMatching(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value === undefined || value === null) return "";
  return plainText(value);
}

/** The message the failure page shows: an error's message, otherwise the value as text. */
export function launchFailureMessage(value: unknown): string {
  return value instanceof Error ? value.message : plainText(value);
}

export function isResizeObserverLoop(value: unknown): boolean {
  return textForMatching(value).includes("ResizeObserver loop");
}

export function classifyLaunchError(value: unknown): LaunchErrorReason {
  const text = textForMatching(value).toLowerCase();
  if (text.includes("resizeobserver")) return "resize_observer";
  if (text.includes("network") || text.includes("fetch")) return "network";
  if (text.includes("module") || text.includes("import")) return "module_load";
  if (text.includes("root")) return "root_missing";
  return "unknown";
}

/** Replaces the root element's content; the message goes in as text, never as markup. */
export function writeLaunchFailurePage(root: HTMLElement, message: string): void {
  const doc = root.ownerDocument;
  const main = doc.createElement("main");
  Object.assign(main.style, {
    minHeight: "100vh",
    boxSizing: "border-box",
    padding: "24px",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    background: "#111827",
    color: "#f9fafb",
    fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif",
  });
  const section = doc.createElement("section");
  Object.assign(section.style, { maxWidth: "320px", lineHeight: "1.6" });
  const heading = doc.createElement("h1");
  heading.textContent = LAUNCH_FAILURE_TITLE;
  Object.assign(heading.style, { margin: "0 0 12px", fontSize: "18px" });
  const paragraph = doc.createElement("p");
  paragraph.textContent = message;
  Object.assign(paragraph.style, { margin: "0", color: "#d1d5db", fontSize: "14px" });
  section.append(heading, paragraph);
  main.append(section);
  root.replaceChildren(main);
}

export interface BootstrapAnalytics {
  startAnalytics(options: { isColdStart: boolean }): void;
  trackEvent(event: string, props?: Record<string, unknown>): void;
}

export interface BootstrapOptions {
  /** The page's query, e.g. window.location.search. */
  search: string;
  App: ComponentType;
  TickerApp: ComponentType;
  /** Announces the sign-in state on the bus; mounted beside the flag provider when given. */
  AuthBusBridge?: ComponentType;
  analytics: BootstrapAnalytics;
  win?: Window;
  closeWindow?: () => Promise<void>;
}

export interface BootstrapHandle {
  isTickerView: boolean;
  showLaunchFailure(value: unknown): void;
  closeTickerAfterBootstrapError(value: unknown): void;
}

function defaultCloseWindow(): Promise<void> {
  if (!isDesktopShell()) return Promise.reject(new Error("desktop shell unavailable: cannot close the window"));
  return closeCurrentWindow();
}

export function bootstrap(options: BootstrapOptions): BootstrapHandle {
  const win = options.win ?? window;
  const doc = win.document;
  const closeWindow = options.closeWindow ?? defaultCloseWindow;
  const { analytics, App, TickerApp, AuthBusBridge } = options;

  adoptStyleNonce(doc);
  const isTickerView = isTickerViewFromSearch(options.search);
  // The attribute is always set: the style sheet keys the ticker's transparent
  // background on it, and the main value names the view for diagnostics.
  doc.documentElement.dataset.view = isTickerView ? "ticker" : "main";

  let reactRoot: Root | null = null;

  function rootElement(): HTMLElement | null {
    return doc.getElementById("root");
  }

  // The tree is stopped before the failure page goes in: React clears its
  // container when it unmounts, and would wipe a page written before that.
  // When React itself reports an uncaught render error it has already torn
  // the tree down, and an unmount at that point would be deferred until after
  // the page is written, so that path only forgets the root.
  let treeTornDown = false;
  function stopTree(): void {
    const current = reactRoot;
    reactRoot = null;
    if (!current || treeTornDown) return;
    try {
      current.unmount();
    } catch {
      // The page is replaced anyway.
    }
  }

  function closeTickerAfterBootstrapError(value: unknown): void {
    console.error("[ticker] bootstrap failed, closing ticker window:", value);
    stopTree();
    rootElement()?.replaceChildren();
    Promise.resolve()
      .then(closeWindow)
      .catch((error: unknown) => {
        console.error("[ticker] close failed:", error);
      });
  }

  function showLaunchFailure(value: unknown): void {
    if (isTickerView) {
      closeTickerAfterBootstrapError(value);
      return;
    }
    try {
      analytics.trackEvent("launch_error", { reason: classifyLaunchError(value) });
    } catch {
      // Analytics must never keep the failure page from showing.
    }
    const root = rootElement();
    if (!root) return;
    stopTree();
    writeLaunchFailurePage(root, launchFailureMessage(value));
  }

  win.addEventListener("error", (event: ErrorEvent) => {
    const value = event.error ?? event.message;
    if (isResizeObserverLoop(value)) {
      event.preventDefault();
      return;
    }
    showLaunchFailure(value);
  });
  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    showLaunchFailure(event.reason);
  });

  // Errors that escape React's own rendering are turned into the same failure.
  const rootOptions = {
    onUncaughtError: (error: unknown) => {
      treeTornDown = true;
      showLaunchFailure(error);
    },
  };

  if (isTickerView) {
    try {
      const element = rootElement();
      if (!element) throw new Error("root element #root is missing");
      reactRoot = createRoot(element, rootOptions);
      reactRoot.render(
        <StrictMode>
          <TickerApp />
        </StrictMode>,
      );
    } catch (error) {
      closeTickerAfterBootstrapError(error);
    }
  } else {
    try {
      setTraceId(newTraceId());
      analytics.startAnalytics({ isColdStart: true });
      const element = rootElement();
      if (!element) throw new Error("root element #root is missing");
      reactRoot = createRoot(element, rootOptions);
      reactRoot.render(
        <StrictMode>
          <EventBusProvider bus={appEventBus}>
            {AuthBusBridge ? <AuthBusBridge /> : null}
            <FeatureFlagProvider registry={featureFlagRegistry}>
              <App />
            </FeatureFlagProvider>
          </EventBusProvider>
        </StrictMode>,
      );
    } catch (error) {
      showLaunchFailure(error);
    }
  }

  return { isTickerView, showLaunchFailure, closeTickerAfterBootstrapError };
}
