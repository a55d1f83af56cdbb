// jsdom has no canvas: a 2D context that draws nothing and remembers every
// text and every fill and stroke colour, so tests can run the real chart
// library and read what it would have painted.

import { vi } from "vitest";

export interface PaintedText {
  text: string;
  colour: string;
  /** Where it was painted, left-aligned from x (the library aligns each text itself), in the canvas's CSS pixels. */
  x: number;
  /** The width the library gave it. */
  maxWidth: number;
  canvas: HTMLCanvasElement;
}

export interface CanvasRecord {
  texts: PaintedText[];
  /** Colours of fills and strokes, as the library set them. */
  colours: Set<string>;
  clear(): void;
}

export function recordCanvas(): CanvasRecord {
  const record: CanvasRecord = {
    texts: [],
    colours: new Set(),
    clear() {
      record.texts.length = 0;
      record.colours.clear();
    },
  };
  const paint = (state: Record<string, unknown>, key: "fillStyle" | "strokeStyle") => {
    if (typeof state[key] === "string") record.colours.add(String(state[key]).toLowerCase());
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    const state: Record<string, unknown> = { fillStyle: "#000000", strokeStyle: "#000000" };
    const calls: Record<string, (...args: unknown[]) => unknown> = {
      measureText: (text) => ({ width: String(text).length * 6 }),
      fillText: (text, x, _y, maxWidth) => {
        record.texts.push({ text: String(text), colour: String(state.fillStyle).toLowerCase(), x: Number(x), maxWidth: Number(maxWidth), canvas });
      },
      fill: () => paint(state, "fillStyle"),
      fillRect: () => paint(state, "fillStyle"),
      stroke: () => paint(state, "strokeStyle"),
      strokeRect: () => paint(state, "strokeStyle"),
      createLinearGradient: () => ({ addColorStop() {} }),
      getImageData: () => ({ data: new Uint8ClampedArray(4) }),
      getLineDash: () => [],
    };
    return new Proxy(state, {
      get: (target, key: string) => calls[key] ?? (key in target ? target[key] : () => undefined),
      set: (target, key: string, value) => {
        target[key] = value;
        return true;
      },
    }) as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  return record;
}
