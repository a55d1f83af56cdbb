// The phone number and SMS code fields of both phone forms. Typed text is
// reduced to digits here, so a form only ever holds digits.

import type { Ref } from "react";
import { sanitizeCodeInput, sanitizePhoneInput } from "./authInput";
import type { CodeSending } from "./useCodeSending";

interface DigitFieldProps {
  value: string;
  disabled: boolean;
  onFocus: () => void;
  onChange: (digits: string) => void;
}

export function PhoneInput({
  inputRef,
  value,
  disabled,
  onFocus,
  onChange,
}: DigitFieldProps & { inputRef: Ref<HTMLInputElement> }) {
  return (
    <input
      ref={inputRef}
      className="auth-input"
      type="tel"
      inputMode="numeric"
      autoComplete="tel"
      placeholder="11 位手机号"
      value={value}
      disabled={disabled}
      onFocus={onFocus}
      onChange={(e) => onChange(sanitizePhoneInput(e.target.value))}
    />
  );
}

export interface CodeRowProps extends DigitFieldProps {
  codeSending: CodeSending;
  onSend: () => void;
  /** A spinner in the button while the send is under way. */
  spinnerWhileSending?: boolean;
}

export function CodeRow(props: CodeRowProps) {
  const { value, disabled, onFocus, onChange, codeSending, onSend, spinnerWhileSending } = props;
  return (
    <div className="auth-code-row">
      <input
        className="auth-input"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="6 位验证码"
        value={value}
        disabled={disabled}
        onFocus={onFocus}
        onChange={(e) => onChange(sanitizeCodeInput(e.target.value))}
      />
      <button type="button" className="auth-code-button" disabled={disabled || codeSending.held} onClick={onSend}>
        {spinnerWhileSending && codeSending.sending && <span className="button-spinner" aria-hidden="true" />}
        {codeSending.buttonLabel}
      </button>
    </div>
  );
}
