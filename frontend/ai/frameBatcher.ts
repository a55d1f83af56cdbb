// Text that arrives in many small pieces (the deltas of a streamed answer),
// handed on at most once an animation frame: a stream of thousands of tiny
// events then costs a render a frame, not a render an event.

export interface FrameBatcher {
  /** Keeps `text` for the next frame. */
  add(text: string): void;
  /** Hands on what is kept now, without waiting for the frame. */
  flush(): void;
  /** Drops what is kept and the frame asked for. */
  cancel(): void;
}

type Schedule = (run: () => void) => () => void;

const nextFrame: Schedule = (run) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(() => run());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

export function frameBatcher(deliver: (text: string) => void, schedule: Schedule = nextFrame): FrameBatcher {
  let pieces: string[] = [];
  let unschedule: (() => void) | null = null;
  const flush = () => {
    unschedule?.();
    unschedule = null;
    if (pieces.length === 0) return;
    const text = pieces.join("");
    pieces = [];
    deliver(text);
  };
  return {
    add(text) {
      pieces.push(text);
      if (!unschedule) unschedule = schedule(flush);
    },
    flush,
    cancel() {
      unschedule?.();
      unschedule = null;
      pieces = [];
    },
  };
}
