// The phone number and SMS code fields of both phone forms. Typed text is
// reduced to digits here, so a form only ever holds digits.

import type { Ref } from "react";
import { DigitsInput } from "../shell/DigitsInput";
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
    <DigitsInput
      ref={inputRef}
      className="auth-input"
      inputMode="numeric"
      autoComplete="tel"
      placeholder="11 位手机号"
      value={value}
      disabled={disabled}
      onFocus={onFocus}
      keep={sanitizePhoneInput}
      onValue={onChange}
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
      <DigitsInput
        className="auth-input"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="6 位验证码"
        value={value}
        disabled={disabled}
        onFocus={onFocus}
        keep={sanitizeCodeInput}
        onValue={onChange}
      />
      <button type="button" className="auth-code-button" disabled={disabled || codeSending.held} onClick={onSend}>
        {spinnerWhileSending && codeSending.sending && <span className="button-spinner" aria-hidden="true" />}
        {codeSending.buttonLabel}
      </button>
    </div>
  );
}
