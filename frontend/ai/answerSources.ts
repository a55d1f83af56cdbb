// Plain answers may end with a list of sources; it is split off and shown as
// buttons. Only https addresses count as sources (the fragment dropped, each
// address once), named by their host. A line still arriving (a streaming
// answer, or one stopped inside it) is no source: its address may be cut.

import type { StructuredContent } from "./structured";
import { alertFactCopyText, deepAnalysisCopyText, stockAnomalyCopyText } from "./structuredText";

export interface AnswerSource {
  name: string;
  url: string;
}

const SOURCES_MARKER = /^<SOURCES>\s*$/i;
const SOURCES_HEADING = /^(?:#{1,6} )?(?:信息来源|来源)(?:[（(][^）)]*[）)])?[:：]?$/;
const MARKDOWN_LINK = /^\[[^\]]*\]\((\S+)\)$/;
const TRAILING_URL = /(https:\/\/\S+)$/i;

function httpsSource(candidate: string): AnswerSource | null {
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (url.protocol !== "https:") return null;
  url.hash = "";
  return { name: url.hostname, url: url.toString() };
}

/**
 * The body and the sources of a plain answer. `complete` tells whether the
 * stream's completion arrived; until it has, the text after the last line
 * break is a line still arriving and gives no source.
 */
export function splitAnswerSources(text: string, complete = true): { body: string; sources: AnswerSource[] } {
  const lines = text.split("\n");
  const start = lines.findIndex((line) => SOURCES_MARKER.test(line) || SOURCES_HEADING.test(line.trimEnd()));
  if (start < 0) return { body: text.trim(), sources: [] };
  const sources: AnswerSource[] = [];
  const whole = complete ? lines : lines.slice(0, -1);
  for (const raw of whole.slice(start + 1)) {
    const line = raw.trim().replace(/^[-*]\s*/, "");
    const target = MARKDOWN_LINK.exec(line)?.[1] ?? TRAILING_URL.exec(line)?.[1];
    const source = target ? httpsSource(target) : null;
    if (source && !sources.some((known) => known.url === source.url)) sources.push(source);
  }
  return { body: lines.slice(0, start).join("\n").trim(), sources };
}

export function structuredCopyText(structured: StructuredContent): string {
  switch (structured.kind) {
    case "price_alert_fact":
      return alertFactCopyText(structured);
    case "stock_anomaly":
      return stockAnomalyCopyText(structured);
    case "deep_analysis":
      return deepAnalysisCopyText(structured);
  }
}

/** What 复制回答 copies; `complete` as for splitAnswerSources. */
export function answerCopyText(content: string, structured?: StructuredContent | null, complete = true): string {
  if (structured) return structuredCopyText(structured);
  const { body, sources } = splitAnswerSources(content, complete);
  if (!sources.length) return body;
  return `${body}\n\n来源\n${sources.map((s) => `- ${s.name}: ${s.url}`).join("\n")}`;
}
