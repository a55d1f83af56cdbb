// The framework's window-drag attribute: pressing an element that carries it
// (and is not itself a control) moves the window.

import { DRAG_REGION_ATTRIBUTE } from "../market/shellServices";

export { DRAG_REGION_ATTRIBUTE };

export const dragRegion: Readonly<Record<string, string>> = Object.freeze({ [DRAG_REGION_ATTRIBUTE]: "" });
