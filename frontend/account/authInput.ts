// Input rules shared by the sign-in and phone-binding forms.

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const CODE_PATTERN = /^\d{6}$/;
export const PASSWORD_MIN_LENGTH = 6;
export const SMS_COUNTDOWN_SECONDS = 60;
export const AUTH_MESSAGE_TTL_MS = 5000;

export const PHONE_INVALID_TEXT = "请输入正确的 11 位手机号";
export const PASSWORD_SHORT_TEXT = "密码至少 6 位";
export const CODE_INVALID_TEXT = "请输入 6 位验证码";
export const CODE_SENT_TEXT = "验证码已发送，5 分钟内有效";

/** Digits only, at most 11. */
export function sanitizePhoneInput(text: string): string {
  return text.replace(/\D/g, "").slice(0, 11);
}

/** Digits only, at most 6. */
export function sanitizeCodeInput(text: string): string {
  return text.replace(/\D/g, "").slice(0, 6);
}

const AUTH_MESSAGE_RULES: ReadonlyArray<readonly [string, string]> = [
  ["invalid login credentials", "手机号或密码错误"],
  ["user already registered", "该手机号已注册，请直接登录"],
  ["password should be", "密码至少 6 位"],
  ["rate limit", "请求过于频繁，请稍后再试"],
];

/** The text shown for a service message: the first rule that matches, else the text itself. */
export function toAuthMessage(text: string): string {
  const lower = text.toLowerCase();
  for (const [part, message] of AUTH_MESSAGE_RULES) if (lower.includes(part)) return message;
  return text;
}

export interface AuthMessage {
  type: "info" | "error";
  text: string;
}
