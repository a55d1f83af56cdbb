// Every entry point that needs a signed-in user, with the message the user tab
// shows and the source reported with the page view.

export interface GateEntry {
  message: string;
  source: string;
}

const AI_MESSAGE = "请先登录。登录后可使用 AI 助手。";

export const SIGN_IN_GATE = Object.freeze({
  navAi: { message: AI_MESSAGE, source: "nav_ai" },
  navAlerts: { message: "请先登录。登录后可设置价格提醒。", source: "nav_alerts" },
  opacityLock: { message: "请先登录。登录后可调整窗口透明度。", source: "opacity_lock" },
  search: { message: "请先登录。登录后可搜索并添加自选。", source: "search" },
  skin: { message: "请先登录。登录后可切换皮肤。", source: "skin" },
  indexDetail: { message: "请先登录。登录后可查看大盘详情。", source: "index_detail" },
  stockDetail: { message: "请先登录。登录后可查看股票详情与K线。", source: "stock_detail" },
  contextMenuAi: { message: AI_MESSAGE, source: "context_menu_ai" },
  /** Not a gate: the AI panel's own sign-in request always opens the user tab. */
  aiPanel: { message: AI_MESSAGE, source: "ai_panel" },
} satisfies Record<string, GateEntry>);
