// The framework's window-drag attribute: pressing an element that carries it
// (and is not itself a control) moves the window.

export const DRAG_REGION_ATTRIBUTE = "data-tavelund-drag-region";

export const dragRegion: Readonly<Record<string, string>> = Object.freeze({ [DRAG_REGION_ATTRIBUTE]: "" });
