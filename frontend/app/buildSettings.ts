// Settings fixed when the page is built (frontend/build-settings.json).

declare const __TAVELUND_BUILD_SETTINGS__: { feedbackEmail: string; supportHost: string };

const settings = __TAVELUND_BUILD_SETTINGS__;

/** Where users send feedback; the settings panel shows and copies it. */
export const FEEDBACK_EMAIL: string = settings.feedbackEmail;

/** The update host, which also serves the support QR image. */
export const SUPPORT_HOST: string = settings.supportHost.replace(/\/+$/, "");

export const SUPPORT_QR_URL = `${SUPPORT_HOST}/releases/support-qr.png`;
