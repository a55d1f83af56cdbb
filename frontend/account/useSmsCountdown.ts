// The SMS resend countdown: 60 s from a successful send, one step a second,
// its timer cancelled on unmount.

import { useCallback, useEffect, useState } from "react";
import { SMS_COUNTDOWN_SECONDS } from "./authInput";

export function useSmsCountdown(): [number, () => void] {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (seconds <= 0) return;
    const timer = setTimeout(() => setSeconds((value) => Math.max(0, value - 1)), 1000);
    return () => clearTimeout(timer);
  }, [seconds]);
  const start = useCallback(() => setSeconds(SMS_COUNTDOWN_SECONDS), []);
  return [seconds, start];
}
