// Links from AI answers and briefings are service text: only http and https
// addresses open, inside the shell only through its link opener (the shell
// refuses navigation off its scheme, so a page window is no fallback there).

import { aiHost } from "./aiHost";

export function safeExternalUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.toString() : null;
}

export async function openExternalUrl(url: string): Promise<void> {
  const safe = safeExternalUrl(url);
  if (safe === null) return;
  const host = aiHost();
  if (host.isDesktopShell()) {
    try {
      await host.openUrlInShell(safe);
    } catch (error) {
      console.warn("[ai] 链接打开失败", error);
    }
    return;
  }
  window.open(safe, "_blank", "noopener,noreferrer");
}
