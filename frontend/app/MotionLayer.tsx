// The wrapper of every overlay: it mounts its content on the next frame, so
// the entry animation starts from the first painted state, and keeps it for
// the exit animation before unmounting.

import { useEffect, useState, type ReactNode } from "react";

export type MotionLayerKind = "panel" | "detail" | "popover" | "modal" | "toast";

/** How long an exiting layer stays mounted (the style sheet's exit duration). */
export const MOTION_EXIT_MS = 120;

export interface MotionLayerProps {
  show: boolean;
  kind?: MotionLayerKind;
  children?: ReactNode;
}

export function MotionLayer({ show, kind = "panel", children }: MotionLayerProps) {
  const [mounted, setMounted] = useState(show);

  useEffect(() => {
    if (show && !mounted) {
      const frame = requestAnimationFrame(() => setMounted(true));
      return () => cancelAnimationFrame(frame);
    }
    if (!show && mounted) {
      const timer = setTimeout(() => setMounted(false), MOTION_EXIT_MS);
      return () => clearTimeout(timer);
    }
    return undefined;
  }, [show, mounted]);

  if (!mounted) return null;
  const exiting = !show;
  return (
    <div
      className={`motion-layer motion-layer-${kind}${exiting ? " is-exiting" : ""}`}
      aria-hidden={exiting ? true : undefined}
    >
      {children}
    </div>
  );
}
