// A whole primary-button press on an element, in the order a browser sends
// it: pointerdown, mousedown, pointerup, mouseup, click. Handlers that listen
// for any one of these see it, as they would under a real pointer.

import { act, fireEvent } from "@testing-library/react";

export function press(element: Element): void {
  const at = { button: 0, buttons: 1, isPrimary: true, pointerId: 1, pointerType: "mouse" };
  act(() => {
    fireEvent.pointerDown(element, at);
    fireEvent.mouseDown(element, at);
    fireEvent.pointerUp(element, { ...at, buttons: 0 });
    fireEvent.mouseUp(element, { ...at, buttons: 0 });
    fireEvent.click(element, { ...at, buttons: 0 });
  });
}
