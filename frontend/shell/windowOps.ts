// Framework window operations on the page's own window, reached through the
// window plugin's commands. Callers check isDesktopShell() first.

import { invoke, shellInfo } from "../desktop/bridge";

// The window plugin acts on the calling window when no label is given.
function ownWindow(): { label?: string } {
  const label = shellInfo().windowLabel;
  return label ? { label } : {};
}

export async function setAlwaysOnTop(value: boolean): Promise<void> {
  await invoke("plugin:window|set_always_on_top", { ...ownWindow(), value });
}

export async function closeCurrentWindow(): Promise<void> {
  await invoke("plugin:window|close", ownWindow());
}
