// The shell's plugins as the page calls them. Which window may call what is
// decided by the shell's permission table; a refused call rejects with
// "Command plugin:… not allowed by ACL".

import { invoke } from "./bridge";

export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  enable: () => invoke<void>("plugin:autostart|enable"),
  disable: () => invoke<void>("plugin:autostart|disable"),
};

export const updater = {
  /** Rejects with the updater's message while updates are not available. */
  check: () => invoke<unknown>("plugin:updater|check"),
  downloadAndInstall: () => invoke<void>("plugin:updater|download_and_install"),
};

export const process = {
  exit: (code = 0) => invoke<void>("plugin:process|exit", { code }),
  relaunch: () => invoke<void>("plugin:process|restart"),
};

export const opener = {
  /** Opens a web, mail or phone address with the system's default handler. */
  openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
};

export const notification = {
  isPermissionGranted: () => invoke<boolean>("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke<"granted" | "denied" | "default">("plugin:notification|request_permission"),
  send: (title: string, body = "") => invoke<void>("plugin:notification|notify", { options: { title, body } }),
};

export const app = {
  getVersion: () => invoke<string>("plugin:app|version"),
  getName: () => invoke<string>("plugin:app|name"),
};

/** Sends an event to the page of one window (by label). */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
