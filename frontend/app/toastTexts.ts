// Texts and durations of the one-line toasts.

export const SUPERSEDED_TOAST = "你的账号已在其他设备登录";
export const SIGN_IN_TOAST = "请先登录";

export const TOAST_MS = Object.freeze({
  superseded: 3000,
  alertCreated: 2500,
  signIn: 2000,
  alertTriggered: 4000,
});

function direction(condition: unknown): string {
  return condition === "above" ? "涨到" : "跌到";
}

// Numbers read as written: the shortest decimal form, a whole number without a point.
function plainNumber(value: unknown): string {
  return String(Number(value));
}

export function alertCreatedToast(name: string, condition: unknown, targetPrice: unknown): string {
  return `提醒已创建：${name} ${direction(condition)} ${plainNumber(targetPrice)}`;
}

export function alertTriggeredToast(code: unknown, condition: unknown, targetPrice: unknown, actualPrice: unknown): string {
  const actual = Number(actualPrice);
  const shown = Number.isFinite(actual) ? actual.toFixed(2) : "0.00";
  return `提醒触发：${String(code)} ${direction(condition)} ${plainNumber(targetPrice)}（现价 ${shown}）`;
}
