// Fields that act on their text act on committed text only: while an input
// method composes a word (pinyin letters, then candidates), the field shows
// the composition and its input events say so.

/** Whether a field's input event belongs to a composition that is still open. */
export function isComposingInput(event: { nativeEvent: Event }): boolean {
  return (event.nativeEvent as Partial<InputEvent>).isComposing === true;
}
