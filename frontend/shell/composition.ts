// Fields that act on their text act on committed text only: while an input
// method composes a word (pinyin letters, then candidates), the field shows
// the composition and its input events say so.

/** Whether a field's input event belongs to a composition that is still open. */
export function isComposingInput(event: { nativeEvent: Event }): boolean {
  return (event.nativeEvent as Partial<InputEvent>).isComposing === true;
}

/** The key code of a press the input method takes (WebKitGTK gives it the key "Unidentified"). */
const TAKEN_BY_INPUT_METHOD = 229;

/**
 * Whether a key press is an Enter that submits the field: not the Enter with
 * which the user ends a composition (commits the word, or its letters). That
 * press belongs to the input method, and its word is not yet in the field.
 */
export function submitsOnEnter(event: { key: string; nativeEvent: Event }): boolean {
  const native = event.nativeEvent as Partial<KeyboardEvent>;
  return event.key === "Enter" && native.isComposing !== true && native.keyCode !== TAKEN_BY_INPUT_METHOD;
}
