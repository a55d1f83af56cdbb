// Which native behaviour of the page's desktop area this platform has. The
// Linux shell stands in for the macOS one where Linux can give the same
// behaviour (the status item's title, dragging the window by its
// background); the one-line ticker window belongs to Windows alone.
// Read at call time, from what the shell told the page.

import { isDesktopShell, shellInfo } from "./bridge";

/** The status item shows a rotating title beside its icon. */
export function hasStatusItemTitle(): boolean {
  const platform = shellInfo().platform;
  return isDesktopShell() && (platform === "macos" || platform === "linux");
}

/** The main window can be moved by dragging its background. */
export function hasBackgroundDrag(): boolean {
  return hasStatusItemTitle();
}

/** The watchlist rotates in a floating one-line ticker window instead. */
export function hasTickerWindow(): boolean {
  return isDesktopShell() && shellInfo().platform === "windows";
}
