// Which native behaviour of the page's desktop area this platform has. The
// Linux shell stands in for the macOS one where Linux can give the same
// behaviour (the status item's title, dragging the window by its
// background); the one-line ticker window belongs to Windows alone. What the
// window itself may do (stay on top, be placed, be translucent) is the
// desktop's to allow: a Wayland desktop allows none of it.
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

/** The desktop keeps the window above others when asked. */
export function canKeepAbove(): boolean {
  return !isDesktopShell() || shellInfo().windowFeatures.keepAbove;
}

/** The desktop puts the window where it is asked to, and tells where it went. */
export function canPlaceWindow(): boolean {
  return !isDesktopShell() || shellInfo().windowFeatures.position;
}

/** The desktop draws the window as translucent as it is asked to. */
export function canSetWindowOpacity(): boolean {
  return !isDesktopShell() || shellInfo().windowFeatures.opacity;
}
