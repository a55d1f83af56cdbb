// The one text field for digits: codes, prices, percentages, counts, phone
// numbers. It takes its keys as typed whatever input method the desktop runs:
// pinyin there would turn a slipped letter into a composition that takes the
// digits after it, or opens its candidate window over the next field.
//
// The web engine tells the desktop's input method a field's purpose from its
// type alone: `inputmode` on a text field reaches it as free text. A `tel`
// field holds any text (a price's "." or a percentage's "%" too) and reaches
// it as a phone field, which the host keeps the input method out of, so every
// field for digits is this one. `inputmode` still picks an on-screen keyboard.

import type { InputHTMLAttributes, Ref } from "react";

type Omitted = "type" | "inputMode" | "value" | "onChange";

export interface DigitsInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, Omitted> {
  ref?: Ref<HTMLInputElement>;
  /** Whole numbers only, or a decimal point too. */
  inputMode: "numeric" | "decimal";
  value: string;
  /** What the field keeps of the text it holds after a key or a paste. */
  keep: (text: string) => string;
  onValue: (text: string) => void;
}

export function DigitsInput({ ref, inputMode, value, keep, onValue, ...rest }: DigitsInputProps) {
  return (
    <input
      {...rest}
      ref={ref}
      type="tel"
      inputMode={inputMode}
      value={value}
      onChange={(event) => onValue(keep(event.target.value))}
    />
  );
}
