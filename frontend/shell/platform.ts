// Platform flags shared by every page module. The shell tells the page which
// platform it runs on (`__TAVELUND_SHELL__.platform`); the user agent is never
// consulted, so a Linux shell reads as neither macOS nor Windows.

import { isDesktopShell, shellInfo } from "../desktop/bridge";

const platform = shellInfo().platform;

export const IS_MAC: boolean = platform === "macos";
export const IS_WINDOWS: boolean = platform === "windows";
export { isDesktopShell };
