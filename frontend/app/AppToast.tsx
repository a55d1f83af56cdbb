// The one-line toast. The last text stays readable while the layer fades out
// after the message has been cleared.

import { memo, useEffect, useState } from "react";
import { MotionLayer } from "./MotionLayer";

export interface AppToastProps {
  message: string | null;
}

function AppToastView({ message }: AppToastProps) {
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

// A poll renders the app again; the toast renders only when its message changes.
export const AppToast = memo(AppToastView);
