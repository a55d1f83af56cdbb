// The phone forms' code-sending step: the number is checked before any request,
// a refused send can be retried at once, and a sent code holds the button for
// the resend countdown.

import { useState } from "react";
import { CODE_SENT_TEXT, PHONE_INVALID_TEXT, PHONE_PATTERN, type AuthMessage } from "./authInput";
import { useMountedRef } from "./useMountedRef";
import { useSmsCountdown } from "./useSmsCountdown";

export interface CodeSendingOptions {
  send: (phone: string) => Promise<{ error: { message: string } | null }>;
  show: (type: AuthMessage["type"], text: string) => void;
  clearMessage: () => void;
  /** The text shown for a refused send; the service's own text when absent. */
  errorText?: (message: string) => string;
}

export interface CodeSending {
  sendCode: (phone: string) => Promise<void>;
  sending: boolean;
  /** True while a send is under way or the countdown runs. */
  held: boolean;
  buttonLabel: string;
}

export function useCodeSending({ send, show, clearMessage, errorText }: CodeSendingOptions): CodeSending {
  const [sending, setSending] = useState(false);
  const [countdown, startCountdown] = useSmsCountdown();
  const mounted = useMountedRef();

  const sendCode = async (phone: string) => {
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_INVALID_TEXT);
    setSending(true);
    clearMessage();
    try {
      const { error } = await send(phone);
      if (!mounted.current) return;
      if (error) {
        show("error", errorText ? errorText(error.message) : error.message);
      } else {
        startCountdown();
        show("info", CODE_SENT_TEXT);
      }
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  return {
    sendCode,
    sending,
    held: sending || countdown > 0,
    buttonLabel: countdown > 0 ? `${countdown}s` : sending ? "发送中…" : "获取验证码",
  };
}
