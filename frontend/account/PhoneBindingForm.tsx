// Binds a phone number to a signed-in account that has none, or signs out.

import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  CODE_INVALID_TEXT,
  CODE_PATTERN,
  PHONE_INVALID_TEXT,
  PHONE_PATTERN,
  type AuthMessage,
} from "./authInput";
import { CodeRow, PhoneInput } from "./PhoneFields";
import { useAuth } from "./useAuth";
import { useCodeSending } from "./useCodeSending";
import { useMountedRef } from "./useMountedRef";
import "./account.css";

export interface PhoneBindingFormProps {
  email?: string | null;
}

export function PhoneBindingForm({ email }: PhoneBindingFormProps) {
  const auth = useAuth();
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [message, setMessage] = useState<AuthMessage | null>(null);
  const mounted = useMountedRef();
  const phoneInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    phoneInput.current?.focus();
  }, []);

  const show = (type: AuthMessage["type"], text: string) => {
    if (mounted.current) setMessage({ type, text });
  };
  const codeSending = useCodeSending({
    send: (number) => auth.sendSmsCode(number, "bind"),
    show,
    clearMessage: () => setMessage(null),
  });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting) return;
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_INVALID_TEXT);
    if (!CODE_PATTERN.test(code)) return show("error", CODE_INVALID_TEXT);
    setSubmitting(true);
    setMessage(null);
    try {
      const { error } = await auth.bindPhone(phone, code);
      if (error) show("error", error.message);
    } finally {
      if (mounted.current) setSubmitting(false);
    }
  };

  const clearOnFocus = () => setMessage(null);

  return (
    <form className="auth-form phone-binding-form" onSubmit={submit} noValidate>
      <div className="phone-binding-intro">
        <h3>请绑定手机号后继续</h3>
        <p>
          {email ? `你的账号 ${email} 还没有手机号。` : "你的账号还没有手机号。"}
          绑定后手机号归入当前账号，不会新建账号。
        </p>
      </div>

      <label className="auth-label">
        手机号
        <PhoneInput inputRef={phoneInput} value={phone} disabled={submitting} onFocus={clearOnFocus} onChange={setPhone} />
      </label>
      <label className="auth-label">
        验证码
        <CodeRow
          value={code}
          disabled={submitting}
          onFocus={clearOnFocus}
          onChange={setCode}
          codeSending={codeSending}
          onSend={() => void codeSending.sendCode(phone)}
          spinnerWhileSending
        />
      </label>

      {message ? (
        <div className={`auth-msg auth-msg-${message.type}`}>{message.text}</div>
      ) : (
        <div className="auth-msg auth-msg-info">绑定只会更新当前账号的手机号。</div>
      )}

      <button type="submit" className="auth-submit" disabled={submitting}>
        {submitting ? (
          <>
            <span className="button-spinner" aria-hidden="true" />
            绑定中...
          </>
        ) : (
          "绑定并继续"
        )}
      </button>
      <button type="button" className="auth-signout-link" disabled={submitting} onClick={() => void auth.signOut()}>
        退出当前账号
      </button>
    </form>
  );
}
