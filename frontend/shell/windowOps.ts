// Framework window operations on the page's own window, reached through the
// window plugin's commands. Callers check isDesktopShell() first.

import { invoke, shellInfo } from "../desktop/bridge";

function currentWindowLabel(): string {
  const label = shellInfo().windowLabel;
  if (!label) {
    throw new Error("window label unknown: the shell did not name this window");
  }
  return label;
}

export async function setAlwaysOnTop(value: boolean): Promise<void> {
  await invoke("plugin:window|set_always_on_top", { label: currentWindowLabel(), value });
}

export async function closeCurrentWindow(): Promise<void> {
  await invoke("plugin:window|close", { label: currentWindowLabel() });
}
