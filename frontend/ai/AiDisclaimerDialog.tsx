// The one-time notice a user acknowledges before using the assistant; the
// acknowledgement is kept per user on this device.

import { useState } from "react";
import { acknowledgeAiDisclaimer } from "./aiApi";
import { AI_DISCLAIMER_ACK_PREFIX, AI_DISCLAIMER_NOTICE } from "./constants";

function ackKey(userId: string): string {
  return AI_DISCLAIMER_ACK_PREFIX + encodeURIComponent(userId);
}

export function hasAcknowledgedDisclaimer(userId: string): boolean {
  try {
    return localStorage.getItem(ackKey(userId)) === "1";
  } catch {
    return false;
  }
}

export function AiDisclaimerDialog({ userId, onAcknowledged }: { userId: string; onAcknowledged(): void }) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    try {
      await acknowledgeAiDisclaimer();
      try {
        localStorage.setItem(ackKey(userId), "1");
      } catch {
        // asked again next time
      }
      onAcknowledged();
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="ai-disclaimer-cover">
      <div className="ai-disclaimer-dialog" role="dialog" aria-modal="true" aria-labelledby="ai-disclaimer-title">
        <h3 id="ai-disclaimer-title">使用前请知悉</h3>
        <p>{AI_DISCLAIMER_NOTICE}</p>
        {failed ? (
          <p className="ai-disclaimer-error" role="alert">
            确认失败，请检查网络后重试
          </p>
        ) : null}
        <button type="button" onClick={() => void confirm()} disabled={busy}>
          {busy ? "确认中…" : "我知道了"}
        </button>
      </div>
    </div>
  );
}
