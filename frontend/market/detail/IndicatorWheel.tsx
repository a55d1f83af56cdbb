// A spin button over a looped list of indicator names: wheel, keys or drag.

import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";

export const WHEEL_ROW_PX = 22;
export const WHEEL_STEP_DELTA = 18;
export const WHEEL_IDLE_MS = 120;
const DRAG_SLOP_PX = 3;

export interface IndicatorWheelProps<T extends string> {
  label: string;
  value: T;
  options: readonly T[];
  onChange: (value: T) => void;
}

function wrap(index: number, count: number): number {
  return ((index % count) + count) % count;
}

export function IndicatorWheel<T extends string>({ label, value, options, onChange }: IndicatorWheelProps<T>) {
  const count = options.length;
  const current = Math.max(0, options.indexOf(value));
  const root = useRef<HTMLDivElement>(null);
  const latest = useRef({ current, count, options, onChange });
  latest.current = { current, count, options, onChange };
  const [offset, setOffset] = useState(0);
  const drag = useRef<{ pointerId: number; startY: number; moved: boolean; offset: number } | null>(null);

  const step = (k: number) => {
    const { current: at, count: n, options: list, onChange: change } = latest.current;
    if (n < 2 || k === 0) return;
    change(list[wrap(at + k, n)]);
  };
  const stepRef = useRef(step);
  stepRef.current = step;

  // A native listener: the wheel must not scroll the page, which a passive React handler cannot prevent.
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    let sum = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      sum += event.deltaY;
      clearTimeout(timer);
      timer = setTimeout(() => (sum = 0), WHEEL_IDLE_MS);
      if (Math.abs(sum) >= WHEEL_STEP_DELTA) {
        stepRef.current(Math.sign(sum));
        sum = 0;
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      element.removeEventListener("wheel", onWheel);
      clearTimeout(timer);
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    const moves: Record<string, () => void> = {
      ArrowDown: () => step(1),
      ArrowRight: () => step(1),
      ArrowUp: () => step(-1),
      ArrowLeft: () => step(-1),
      Home: () => count > 0 && onChange(options[0]),
      End: () => count > 0 && onChange(options[count - 1]),
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    move();
  };

  const limit = WHEEL_ROW_PX * Math.min(2, Math.max(0, count - 1));
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    drag.current = { pointerId: event.pointerId, startY: event.clientY, moved: false, offset: 0 };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== event.pointerId) return;
    const raw = event.clientY - d.startY;
    if (Math.abs(raw) > DRAG_SLOP_PX) d.moved = true;
    d.offset = Math.max(-limit, Math.min(limit, raw));
    setOffset(d.offset);
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== event.pointerId) return;
    drag.current = null;
    setOffset(0);
    if (!d.moved) {
      step(1);
      return;
    }
    const span = Math.max(0, count - 1);
    step(Math.max(-span, Math.min(span, Math.round(-d.offset / WHEEL_ROW_PX))));
  };
  const onPointerCancel = () => {
    drag.current = null;
    setOffset(0);
  };

  const rows = count === 0 ? [] : [-2, -1, 0, 1, 2].map((k) => ({ k, name: options[wrap(current + k, count)] }));
  const trackStyle = { transform: `translateY(${offset}px)` } as CSSProperties;
  return (
    <div
      ref={root}
      className="indicator-wheel"
      role="spinbutton"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={1}
      aria-valuemax={count}
      aria-valuenow={current + 1}
      aria-valuetext={value}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <div className="indicator-wheel-track" style={trackStyle}>
        {rows.map(({ k, name }) => (
          <span key={k} className={`indicator-wheel-row${k === 0 ? " is-current" : ""}`} style={{ top: `${(k + 2) * WHEEL_ROW_PX}px` }}>
            {name}
          </span>
        ))}
      </div>
    </div>
  );
}
