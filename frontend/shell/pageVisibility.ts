// Whether anybody can see the page. The shell hides the window (close, the
// status item, "--hidden") and the web view reports it as the document's
// visibility, so the page needs no command of its own to know: views that
// nobody sees leave their rows unrendered until the window shows again.

import { useSyncExternalStore } from "react";

function hiddenNow(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export function isPageHidden(): boolean {
  return hiddenNow();
}

/** Calls the listener on every change of the page's visibility; returns the unsubscribe. */
export function onPageVisibilityChange(listener: (hidden: boolean) => void): () => void {
  if (typeof document === "undefined") return () => {};
  const handle = () => listener(hiddenNow());
  document.addEventListener("visibilitychange", handle);
  return () => document.removeEventListener("visibilitychange", handle);
}

function subscribe(notify: () => void): () => void {
  return onPageVisibilityChange(notify);
}

/** True while the page can be seen; renders again when that changes. */
export function usePageVisible(): boolean {
  return !useSyncExternalStore(subscribe, hiddenNow, () => false);
}
