// Sign-in by password or SMS code, registration with an SMS code, and the
// password reset, all by mainland mobile number.

import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  AUTH_MESSAGE_TTL_MS,
  CODE_INVALID_TEXT,
  CODE_PATTERN,
  PASSWORD_MIN_LENGTH,
  PASSWORD_SHORT_TEXT,
  PHONE_INVALID_TEXT,
  PHONE_PATTERN,
  toAuthMessage,
  type AuthMessage,
} from "./authInput";
import { CodeRow, PhoneInput } from "./PhoneFields";
import { useAuth } from "./useAuth";
import { useCodeSending } from "./useCodeSending";
import { useMountedRef } from "./useMountedRef";
import "./account.css";

export type AuthMode = "signin" | "register" | "reset";
export type SignInMethod = "password" | "sms";
/** What was completed: nothing for a sign-in, "register" for a new account. */
export type AuthOutcome = "register" | undefined;

export interface PhoneAuthFormProps {
  initialMessage?: string | null;
  onAuthenticated?: (outcome: AuthOutcome, userId: string) => void;
}

export function PhoneAuthForm({ initialMessage, onAuthenticated }: PhoneAuthFormProps) {
  const auth = useAuth();
  const [mode, setMode] = useState<AuthMode>("signin");
  const [method, setMethod] = useState<SignInMethod>("password");
  const [phone, setPhone] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [message, setMessage] = useState<AuthMessage | null>(initialMessage ? { type: "info", text: initialMessage } : null);

  const mounted = useMountedRef();
  const phoneInput = useRef<HTMLInputElement>(null);
  const focusingByCode = useRef(false);

  // A new initial message is shown on the next tick.
  useEffect(() => {
    if (!initialMessage) return;
    const timer = setTimeout(() => setMessage({ type: "info", text: initialMessage }), 0);
    return () => clearTimeout(timer);
  }, [initialMessage]);

  // Every message disappears 5 s after it was set.
  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), AUTH_MESSAGE_TTL_MS);
    return () => clearTimeout(timer);
  }, [message]);

  // The rebuilt field block focuses the phone field, which is no user focus.
  useEffect(() => {
    focusingByCode.current = true;
    phoneInput.current?.focus();
    focusingByCode.current = false;
  }, [mode, method]);

  const needsPassword = mode !== "signin" || method === "password";
  const needsCode = mode !== "signin" || method === "sms";
  const scene = mode === "register" ? "register" : mode === "reset" ? "reset" : "login";

  const show = (type: AuthMessage["type"], text: string) => {
    if (mounted.current) setMessage({ type, text });
  };
  const clearMessage = () => setMessage(null);
  const codeSending = useCodeSending({
    send: (number) => auth.sendSmsCode(number, scene),
    show,
    clearMessage,
    errorText: toAuthMessage,
  });
  const onFieldFocus = () => {
    if (!focusingByCode.current) clearMessage();
  };

  const switchMode = (next: AuthMode) => {
    setMode(next);
    setPassword("");
    setCode("");
    clearMessage();
  };
  const switchMethod = (next: SignInMethod) => {
    setMethod(next);
    clearMessage();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting) return;
    clearMessage();
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_INVALID_TEXT);
    if (needsPassword && password.length < PASSWORD_MIN_LENGTH) return show("error", PASSWORD_SHORT_TEXT);
    if (needsCode && !CODE_PATTERN.test(code)) return show("error", CODE_INVALID_TEXT);
    setSubmitting(true);
    try {
      if (mode === "reset") {
        const { error } = await auth.resetPassword(phone, code, password);
        if (!mounted.current) return;
        if (error) return show("error", toAuthMessage(error.message));
        setMode("signin");
        setMethod("password");
        setCode("");
        setPassword("");
        show("info", "密码已重置，请使用新密码登录");
        return;
      }
      const result =
        mode === "register"
          ? await auth.signUp(phone, code, password)
          : method === "password"
            ? await auth.signIn(phone, password)
            : await auth.loginBySms(phone, code);
      if (!mounted.current) return;
      if (result.error) return show("error", toAuthMessage(result.error.message));
      setPassword("");
      setCode("");
      const userId = result.data.user?.id;
      if (userId) onAuthenticated?.(mode === "register" ? "register" : undefined, userId);
    } finally {
      if (mounted.current) setSubmitting(false);
    }
  };

  const submitLabel = mode === "register" ? "验证并注册" : mode === "reset" ? "设置新密码" : "登录 / 注册";

  return (
    <form className="auth-form phone-auth-form" onSubmit={submit} noValidate>
      <div className="auth-msg-slot" aria-live="polite">
        {message && (
          <div className={`auth-msg auth-msg-${message.type}`}>
            <span className="auth-msg-dot" aria-hidden="true" />
            {message.text}
          </div>
        )}
      </div>

      {mode !== "signin" ? (
        <div className="auth-form-heading">
          <button type="button" className="auth-text-button" onClick={() => switchMode("signin")}>
            返回登录
          </button>
          <span className="auth-form-title">{mode === "register" ? "短信验证注册" : "找回密码"}</span>
        </div>
      ) : (
        <div className="auth-method-tabs" role="tablist" aria-label="登录方式" data-method={method}>
          <button
            type="button"
            role="tab"
            aria-selected={method === "password"}
            className={method === "password" ? "active" : undefined}
            onClick={() => switchMethod("password")}
          >
            密码登录
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={method === "sms"}
            className={method === "sms" ? "active" : undefined}
            onClick={() => switchMethod("sms")}
          >
            验证码登录
          </button>
        </div>
      )}

      <div className="auth-method-content" key={`${mode}:${method}`}>
        <PhoneInput
          inputRef={phoneInput}
          value={phone}
          disabled={submitting}
          onFocus={onFieldFocus}
          onChange={(digits) => {
            setPhone(digits);
            clearMessage();
          }}
        />
        {needsCode && (
          <CodeRow
            value={code}
            disabled={submitting}
            onFocus={onFieldFocus}
            onChange={(digits) => {
              setCode(digits);
              clearMessage();
            }}
            codeSending={codeSending}
            onSend={() => void codeSending.sendCode(phone)}
          />
        )}
        {needsPassword && (
          <input
            className="auth-input"
            type="password"
            autoComplete={mode === "signin" ? "current-password" : "new-password"}
            placeholder={mode === "reset" ? "新密码（至少 6 位）" : "密码（至少 6 位）"}
            value={password}
            disabled={submitting}
            onFocus={onFieldFocus}
            onChange={(e) => {
              setPassword(e.target.value);
              clearMessage();
            }}
          />
        )}
      </div>

      <button type="submit" className="auth-submit" disabled={submitting}>
        {submitting ? (
          <>
            <span className="button-spinner" aria-hidden="true" />
            处理中...
          </>
        ) : (
          submitLabel
        )}
      </button>

      {mode === "signin" && (
        <div className="auth-login-help auth-login-help-actions">
          <div className="auth-help-buttons">
            <button type="button" className="auth-text-button" onClick={() => switchMode("register")}>
              没有账号？短信注册
            </button>
            <button type="button" className="auth-text-button" onClick={() => switchMode("reset")}>
              忘记密码
            </button>
          </div>
        </div>
      )}
    </form>
  );
}
