// Compact mode of the detail view: entered below 380 x 300, left only at 420 x 336.

export const COMPACT_ENTER = { width: 380, height: 300 };
export const COMPACT_LEAVE = { width: 420, height: 336 };

export function nextCompact(compact: boolean, width: number, height: number): boolean {
  if (compact) return !(width >= COMPACT_LEAVE.width && height >= COMPACT_LEAVE.height);
  return width < COMPACT_ENTER.width || height < COMPACT_ENTER.height;
}
