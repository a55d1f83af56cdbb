// The shell's plugins as the page calls them. Which window may call what is
// decided by the shell's permission table; a refused call rejects with
// "Command plugin:… not allowed by ACL".

import { invoke, listen } from "./bridge";

/** What the updater's check offers: a version newer than the running one. */
export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  pubDate: string | null;
}

/** Progress of an installation, as the updater streams it. */
export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength?: number | null } }
  | { event: "Finished"; data?: Record<string, never> };

let nextChannel = 1;

export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  enable: () => invoke<void>("plugin:autostart|enable"),
  disable: () => invoke<void>("plugin:autostart|disable"),
};

export const updater = {
  /** The newer version on offer, or null when the running one is the newest. */
  check: () => invoke<UpdateOffer | null>("plugin:updater|check"),
  /**
   * Downloads, verifies and installs the version on offer; its progress
   * arrives on a channel of this call's own. Resolves with the version
   * installed.
   */
  async downloadAndInstall(onEvent: (event: UpdateProgressEvent) => void = () => {}): Promise<{ version: string }> {
    const channel = `updater:progress:${nextChannel++}`;
    const stop = await listen<UpdateProgressEvent>(channel, (event) => onEvent(event.payload));
    try {
      return await invoke<{ version: string }>("plugin:updater|download_and_install", { channel });
    } finally {
      stop();
    }
  },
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
