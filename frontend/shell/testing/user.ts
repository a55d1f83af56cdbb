// Whole user gestures for the page tests, from @testing-library/user-event:
// a click is pointerdown, mousedown, pointerup, mouseup, click, in a browser's
// order, so a handler on any one of them sees it.
//
// Under vitest's fake timers user-event waits on the fake clock, so it is
// told to move it. The wrapper Testing Library puts around each gesture also
// waits one tick after it, and moves a fake clock only when it finds `jest`;
// for the length of the test it is given that one method, on vitest's clock.

import userEvent from "@testing-library/user-event";
import { onTestFinished, vi } from "vitest";

type UserEvent = ReturnType<typeof userEvent.setup>;

export function setupUser(): UserEvent {
  if (!vi.isFakeTimers()) return userEvent.setup();
  const host = globalThis as { jest?: unknown };
  if (host.jest === undefined) {
    host.jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };
    onTestFinished(() => {
      delete host.jest;
    });
  }
  return userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
}
