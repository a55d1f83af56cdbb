// The SVG path of the similar-history overlay from pixel points.

export interface PixelPoint {
  x?: number;
  y?: number;
}

export function buildOverlayPath(points: readonly PixelPoint[]): string {
  const commands: string[] = [];
  for (const point of points) {
    const { x, y } = point;
    if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) continue;
    commands.push(`${commands.length === 0 ? "M" : "L"}${x.toFixed(1)},${y.toFixed(1)}`);
  }
  return commands.join(" ");
}
