// Settings fixed when the page is built (frontend/build-settings.json), and
// the update host, which the shell hands the page at run time.

import { shellInfo } from "../desktop/bridge";

declare const __TAVELUND_BUILD_SETTINGS__: { feedbackEmail: string; supportHost: string };

const settings = __TAVELUND_BUILD_SETTINGS__;

/** Where users send feedback; the settings panel shows and copies it. */
export const FEEDBACK_EMAIL: string = settings.feedbackEmail;

/** The production update host, for a page outside the shell. */
export const SUPPORT_HOST: string = settings.supportHost.replace(/\/+$/, "");

/** The support QR image on the update host: the `updater.host` setting as the shell gave it. */
export function supportQrUrl(): string {
  const host = shellInfo().updateHost.replace(/\/+$/, "");
  return `${host.length > 0 ? host : SUPPORT_HOST}/releases/support-qr.png`;
}
