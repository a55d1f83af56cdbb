// Sign-in errors: the error class the account client answers with, and the
// analytics reason slug of an error.

export class AuthRequestError extends Error {
  readonly code: string | null;

  constructor(message: string, code: string | null) {
    super(message);
    this.name = "AuthRequestError";
    this.code = code;
  }

  /** message = body.message, else body.error, else the fallback; code = body.error or null. */
  static fromBody(body: unknown, fallback: string): AuthRequestError {
    const record = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
    const code = typeof record.error === "string" && record.error.length > 0 ? record.error : null;
    const message = typeof record.message === "string" && record.message.length > 0 ? record.message : (code ?? fallback);
    return new AuthRequestError(message, code);
  }
}

export const AUTH_ERROR_SLUGS: Readonly<Record<string, string>> = Object.freeze({
  AUTH_INVALID_CREDENTIALS: "invalid_credentials",
  AUTH_USER_NOT_FOUND: "user_not_found",
  AUTH_PHONE_NOT_FOUND: "phone_not_found",
  AUTH_PHONE_INVALID: "phone_invalid",
  AUTH_PHONE_EXISTS: "phone_exists",
  AUTH_PHONE_ALREADY_BOUND: "phone_already_bound",
  AUTH_PHONE_BINDING_REQUIRED: "phone_binding_required",
  AUTH_PASSWORD_TOO_SHORT: "password_too_short",
  AUTH_PASSWORD_TOO_LONG: "password_too_long",
  AUTH_SMS_CODE_INVALID: "sms_code_invalid",
  AUTH_SMS_COOLDOWN: "sms_cooldown",
  AUTH_SMS_RATE_LIMITED: "sms_rate_limited",
  AUTH_SMS_DAILY_LIMIT: "sms_daily_limit",
  AUTH_SMS_IP_LIMIT: "sms_ip_limit",
  AUTH_SMS_VERIFY_LIMIT: "sms_verify_limit",
  AUTH_SMS_SEND_FAILED: "sms_send_failed",
  AUTH_SMS_SUPERSEDED: "sms_superseded",
  AUTH_SESSION_SUPERSEDED: "session_superseded",
  AUTH_TOKEN_EXPIRED: "token_expired",
  AUTH_TOKEN_INVALID: "token_invalid",
  AUTH_TOKEN_REVOKED: "token_revoked",
  AUTH_MISSING_TOKEN: "missing_token",
  AUTH_EMAIL_EXISTS: "email_exists",
  AUTH_EMAIL_INVALID: "email_invalid",
  AUTH_EMAIL_RETIRED: "email_retired",
  AUTH_INTERNAL_ERROR: "server_error",
});

const OTHER_AUTH_CODE = /^AUTH_[A-Z0-9_]{1,40}$/;

function messageErrorSlug(message: string): string {
  const text = message.toLowerCase();
  if (["网络", "failed to fetch", "networkerror", "timeout", "超时"].some((part) => text.includes(part))) return "network";
  if (text.includes("验证码")) return "sms_code_invalid";
  if (text.includes("密码")) return "invalid_credentials";
  if (text.includes("频繁") || text.includes("稍后")) return "rate_limited";
  if (text.includes("已失效") || text.includes("重新登录")) return "session_expired";
  return "unknown";
}

export function authErrorSlug(error: unknown): string {
  if (error instanceof AuthRequestError && error.code) {
    if (Object.prototype.hasOwnProperty.call(AUTH_ERROR_SLUGS, error.code)) return AUTH_ERROR_SLUGS[error.code];
    if (OTHER_AUTH_CODE.test(error.code)) return error.code.slice("AUTH_".length).toLowerCase();
    return "unknown";
  }
  if (error instanceof Error) return messageErrorSlug(error.message);
  return "unknown";
}
