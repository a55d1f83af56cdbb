// The one-line toast. The last text stays readable while the layer fades out
// after the message has been cleared.

import { useEffect, useState } from "react";
import { MotionLayer } from "./MotionLayer";

export interface AppToastProps {
  message: string | null;
}

export function AppToast({ message }: AppToastProps) {
  const [kept, setKept] = useState<string | null>(message);

  useEffect(() => {
    if (message === null) return undefined;
    const frame = requestAnimationFrame(() => setKept(message));
    return () => cancelAnimationFrame(frame);
  }, [message]);

  return (
    <MotionLayer show={message !== null} kind="toast">
      <div className="app-toast" role="status">
        {message ?? kept}
      </div>
    </MotionLayer>
  );
}
