// The desktop hooks (window geometry, background drag, menu-bar title,
// ticker window, start at login) and the update toast are not built yet.

import type { AutostartState, UpdateToastProps, WatchlistStock } from "../viewContracts";

const noop = () => {};

export function useWindowGeometryMemory(): void {}

export function useBackgroundDrag(): void {}

export function useTrayTitleRotation(_rows: readonly WatchlistStock[], _enabled: boolean, _intervalMs: number): void {}

export function useTickerWindow(_rows: readonly WatchlistStock[], _enabled: boolean, _intervalMs: number): void {}

const NO_AUTOSTART: AutostartState = Object.freeze({
  enabled: false,
  loading: false,
  available: false,
  error: null,
  toggle: noop,
  refresh: noop,
});

export function useAutostart(): AutostartState {
  return NO_AUTOSTART;
}

export function UpdateToast(_props: UpdateToastProps) {
  return null;
}
