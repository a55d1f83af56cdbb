// The page's view of its own window (and, by label, of the others): thin
// calls of the shell's window module over the bridge. Sizes and positions
// read back are in physical pixels; setters take logical points unless told
// otherwise.

import { invoke, listen, shellInfo, type UnlistenFn } from "./bridge";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}
export type Unit = "logical" | "physical";

function call<T = void>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, args);
}

export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  center(): Promise<void>;
  setFocus(): Promise<void>;
  setAlwaysOnTop(value: boolean): Promise<void>;
  setDecorations(value: boolean): Promise<void>;
  setSize(width: number, height: number, unit?: Unit): Promise<void>;
  setPosition(x: number, y: number, unit?: Unit): Promise<void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  currentMonitor(): Promise<Monitor | null>;
  /** The window's moves (outer position, physical pixels); only this window's page hears them. */
  onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn>;
  /** The window's resizes (inner size, physical pixels). */
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn>;
}

/** A window by label; the calling page's own when no label is given. */
export function shellWindow(label?: string): ShellWindow {
  const own = label === undefined || label === shellInfo().windowLabel;
  const target = label ?? shellInfo().windowLabel;
  const withLabel = (args: Record<string, unknown> = {}) => (label === undefined ? args : { ...args, label });
  return {
    label: target,
    show: () => call("show", withLabel()),
    hide: () => call("hide", withLabel()),
    close: () => call("close", withLabel()),
    minimize: () => call("minimize", withLabel()),
    unminimize: () => call("unminimize", withLabel()),
    center: () => call("center", withLabel()),
    setFocus: () => call("set_focus", withLabel()),
    setAlwaysOnTop: (value) => call("set_always_on_top", withLabel({ value })),
    setDecorations: (value) => call("set_decorations", withLabel({ value })),
    setSize: (width, height, unit = "logical") => call("set_size", withLabel({ width, height, unit })),
    setPosition: (x, y, unit = "logical") => call("set_position", withLabel({ x, y, unit })),
    startDragging: () => call("start_dragging", withLabel()),
    toggleMaximize: () => call("internal_toggle_maximize", withLabel()),
    innerSize: () => call<PhysicalSize>("inner_size", withLabel()),
    outerSize: () => call<PhysicalSize>("outer_size", withLabel()),
    outerPosition: () => call<PhysicalPosition>("outer_position", withLabel()),
    scaleFactor: () => call<number>("scale_factor", withLabel()),
    isVisible: () => call<boolean>("is_visible", withLabel()),
    currentMonitor: () => call<Monitor | null>("current_monitor", withLabel()),
    onMoved: (handler) => ownEvent(own, "window:moved", handler),
    onResized: (handler) => ownEvent(own, "window:resized", handler),
  };
}

async function ownEvent<T>(own: boolean, name: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  if (!own) throw new Error(`${name} is delivered only to the window's own page`);
  return listen<T>(name, (event) => handler(event.payload));
}

/** The calling page's window. */
export function currentWindow(): ShellWindow {
  return shellWindow();
}
