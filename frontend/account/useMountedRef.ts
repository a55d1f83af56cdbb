// Whether the component is still mounted, for work that ends after an await.

import { useEffect, useRef, type RefObject } from "react";

export function useMountedRef(): RefObject<boolean> {
  const mounted = useRef(true);
  // Set again on mount: a remount after a strict-mode unmount reuses the ref.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
