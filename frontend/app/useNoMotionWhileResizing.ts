// True while the window is being resized and for a moment after; the root
// draws without transitions meanwhile.

import { useEffect, useState } from "react";

export const NO_MOTION_AFTER_RESIZE_MS = 140;

export function useNoMotionWhileResizing(): boolean {
  const [noMotion, setNoMotion] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      setNoMotion(true);
      clearTimeout(timer);
      timer = setTimeout(() => setNoMotion(false), NO_MOTION_AFTER_RESIZE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      clearTimeout(timer);
    };
  }, []);
  return noMotion;
}
