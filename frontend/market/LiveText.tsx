// A text that changes while it is shown (a price, a change), written by
// putting a new text node in place of the old one.
//
// React changes a changed text child in place (the text node's data). The
// engine answers each such change with some 25 frames of display refresh:
// about 0.4 s of wake-ups at 60 Hz in the window's process and in the page's,
// after every poll that moved a row. A text node put in its place costs only
// the layout and the paint.

import { useLayoutEffect, useRef } from "react";

export interface LiveTextProps {
  text: string;
  className?: string;
}

export function LiveText({ text, className }: LiveTextProps) {
  const ref = useRef<HTMLSpanElement>(null);
  // Written before the frame is drawn, as React's own text would be.
  useLayoutEffect(() => {
    const element = ref.current;
    if (element && element.textContent !== text) element.textContent = text;
  }, [text]);
  return <span ref={ref} className={className} />;
}
