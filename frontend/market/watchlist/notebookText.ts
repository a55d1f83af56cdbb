// The free text of the notebook skin, kept in local storage.

export const NOTEBOOK_TEXT_KEY = "tavelund_notebook_text";
export const NOTEBOOK_RESTORE_COMMAND = "/恢复";

export const NOTEBOOK_DEFAULT_TEXT = [
  "# 春夜喜雨 · 杜甫",
  "",
  "好雨知时节，",
  "当春乃发生。",
  "随风潜入夜，",
  "润物细无声。",
  "",
  "野径云俱黑，",
  "江船火独明。",
  "",
  "晓看红湿处，",
  "花重锦官城。",
].join("\n");

// Phrases of an earlier built-in text that is replaced at the next showing.
export const NOTEBOOK_LEGACY_MARKERS: readonly string[] = Object.freeze(["是一种纯文本格式", "Markdown 语法示例"]);

export function readNotebookText(): string {
  try {
    const text = localStorage.getItem(NOTEBOOK_TEXT_KEY);
    if (text === null || NOTEBOOK_LEGACY_MARKERS.some((marker) => text.includes(marker))) return NOTEBOOK_DEFAULT_TEXT;
    return text;
  } catch {
    return NOTEBOOK_DEFAULT_TEXT;
  }
}

export function saveNotebookText(text: string): void {
  try {
    localStorage.setItem(NOTEBOOK_TEXT_KEY, text);
  } catch {
    // The editor keeps the text in memory.
  }
}

/** The text to keep after an edit: the default when the edit ends with the restore command. */
export function afterNotebookEdit(text: string): string {
  const body = text.endsWith("\n") ? text.slice(0, -1) : text;
  return body.endsWith(NOTEBOOK_RESTORE_COMMAND) ? NOTEBOOK_DEFAULT_TEXT : text;
}
