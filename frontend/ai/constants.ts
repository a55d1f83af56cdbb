// Texts and limits of the AI assistant shared by its views and hooks.

export const AI_MESSAGE_MAX_CHARS = 200;
export const AI_HISTORY_PAGE_SIZE = 20;

export const AI_DISCLAIMER =
  "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。";

export const AI_DISCLAIMER_NOTICE =
  "Tavelund不具备证券投资咨询业务资格。AI 功能仅对公开市场行情与资讯做客观整理,不提供任何证券买卖建议、目标价或收益预测。请勿将 AI 内容作为投资决策依据。";

/** In place of a structured answer that a stop cut short: its text is an unfinished JSON document. */
export const AI_UNFINISHED_NOTICE = "回答未生成完整";

export const AI_QUICK_ENTRIES: ReadonlyArray<{ label: string; question: string }> = [
  { label: "早盘速览", question: "帮我梳理今天早盘值得关注的公开市场信息" },
  { label: "隔夜市场", question: "隔夜外围市场有哪些值得关注的公开动态？" },
  { label: "名词解释", question: "用通俗的话解释一下「市盈率」这个名词" },
];

export const AI_DISCLAIMER_ACK_PREFIX = "tavelund_ai_disclaimer_ack_v1:";
export const AI_ENTERED_PREFIX = "tavelund_ai_entered_";

/** Counts characters as the page's text fields do (UTF-16 units). */
export function questionLength(text: string): number {
  return text.length;
}

/** Local calendar day as YYYY-MM-DD. */
export function localDay(at: Date = new Date()): string {
  const y = at.getFullYear();
  const m = String(at.getMonth() + 1).padStart(2, "0");
  const d = String(at.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}
