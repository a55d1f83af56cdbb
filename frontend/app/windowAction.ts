// The navigation bar's window buttons. Outside the desktop shell they do
// nothing; a failed minimise or close changes nothing the user could act on.

import { currentWindow } from "../desktop/window";
import { isDesktopShell } from "../shell/platform";

export type WindowActionKind = "minimize" | "close";

export async function windowAction(kind: WindowActionKind): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    const win = currentWindow();
    if (kind === "minimize") await win.minimize();
    else await win.close();
  } catch {
    // Swallowed on purpose: the window stays as it was.
  }
}
