// The page side of updates: one check classified into what the update view
// shows, the installation with its progress as a fraction, and the restart.

import { isDesktopShell } from "../bridge";
import * as plugins from "../plugins";
import type { UpdateProgressEvent } from "../plugins";

export type UpdateErrorCode = "NO_ENDPOINT" | "SIGNATURE" | "NETWORK" | "UNKNOWN";

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "up-to-date" }
  | { phase: "available"; version: string; notes?: string }
  | { phase: "downloading"; version: string; progress: number }
  | { phase: "installed"; version: string }
  | { phase: "error"; code: UpdateErrorCode; message: string };

export type CheckResult = Extract<UpdateState, { phase: "up-to-date" | "available" | "error" }>;

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return String(failure);
  } catch {
    return "";
  }
}

/** Tried in order, each case-insensitive anywhere in the message. */
export function classifyUpdateError(message: string): UpdateErrorCode {
  if (/endpoint|empty|missing/i.test(message)) return "NO_ENDPOINT";
  if (/signature|invalid signature|pubkey/i.test(message)) return "SIGNATURE";
  if (/network|connect|timeout|fetch/i.test(message)) return "NETWORK";
  return "UNKNOWN";
}

export async function checkForUpdate(): Promise<CheckResult> {
  if (!isDesktopShell()) return { phase: "up-to-date" };
  try {
    const offer = await plugins.updater.check();
    if (!offer) return { phase: "up-to-date" };
    return offer.notes ? { phase: "available", version: offer.version, notes: offer.notes } : { phase: "available", version: offer.version };
  } catch (failure) {
    const message = messageOf(failure);
    return { phase: "error", code: classifyUpdateError(message), message };
  }
}

/**
 * Checks again and installs what that check offers, reporting progress as a
 * fraction in [0, 1] with the version being installed. Resolves with the
 * version installed, or null when the fresh check found nothing to install.
 */
export async function installUpdate(onProgress: (fraction: number, version: string) => void): Promise<string | null> {
  const { updater } = plugins;
  const offer = await updater.check();
  if (!offer) return null;
  let total = 0;
  let downloaded = 0;
  const report = (fraction: number) => onProgress(Math.min(1, Math.max(0, fraction)), offer.version);
  const installed = await updater.downloadAndInstall((event: UpdateProgressEvent) => {
    if (event.event === "Started") {
      total = event.data?.contentLength ?? 0;
      downloaded = 0;
      report(0);
    } else if (event.event === "Progress") {
      downloaded += event.data?.chunkLength ?? 0;
      if (total > 0) report(downloaded / total);
    } else if (event.event === "Finished") {
      report(1);
    }
  });
  return installed?.version ?? offer.version;
}

export async function relaunchApp(): Promise<void> {
  await plugins.process.relaunch();
}

const NOTES_LIMIT = 120;

/** The notes the card shows, or undefined for none. */
export function trimReleaseNotes(body: string | null | undefined): string | undefined {
  if (body === null || body === undefined) return undefined;
  const text = body.trim();
  if (text === "" || text.includes("release notes 未提供")) return undefined;
  return text.length > NOTES_LIMIT ? `${text.slice(0, NOTES_LIMIT)}…` : text;
}
