// The toast text of the app root. A new toast replaces the text at once;
// every toast clears whatever text is showing when its own timer fires.

import { useCallback, useEffect, useRef, useState } from "react";

export interface ToastApi {
  message: string | null;
  show(text: string, durationMs: number): void;
  /** A toast whose earlier timer is cancelled when it shows again. */
  showOnce(key: string, text: string, durationMs: number): void;
}

export function useToasts(): ToastApi {
  const [message, setMessage] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const keyed = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const timer of all) clearTimeout(timer);
      all.clear();
    };
  }, []);

  const start = useCallback((text: string, durationMs: number) => {
    setMessage(text);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setMessage(null);
    }, durationMs);
    timers.current.add(timer);
    return timer;
  }, []);

  const show = useCallback((text: string, durationMs: number) => void start(text, durationMs), [start]);

  const showOnce = useCallback(
    (key: string, text: string, durationMs: number) => {
      const earlier = keyed.current.get(key);
      if (earlier !== undefined) {
        clearTimeout(earlier);
        timers.current.delete(earlier);
      }
      keyed.current.set(key, start(text, durationMs));
    },
    [start],
  );

  return { message, show, showOnce };
}
