// The customer-support QR code, loaded from the update host.

import { useEffect, useState } from "react";
import { supportQrUrl } from "./buildSettings";
import { ModalCloseButton } from "./ModalCloseButton";

export const SUPPORT_QR_ERROR = "二维码加载失败,请检查网络后重试";

export interface SupportQrModalProps {
  onClose: () => void;
}

export function SupportQrModal({ onClose }: SupportQrModalProps) {
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [onClose]);

  return (
    <div className="support-qr-overlay" role="presentation" onClick={onClose}>
      <div
        className="support-qr-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="support-qr-caption"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="support-qr-close">
          <ModalCloseButton onClick={onClose} />
        </div>
        <div className="support-qr-image-frame">
          {failed ? (
            <p className="support-qr-error" role="alert">
              {SUPPORT_QR_ERROR}
            </p>
          ) : (
            <img
              className="support-qr-image"
              src={supportQrUrl()}
              width={200}
              height={200}
              alt="客服二维码"
              draggable={false}
              onError={() => setFailed(true)}
            />
          )}
        </div>
        <p id="support-qr-caption" className="support-qr-copy">
          微信扫码添加客服
        </p>
      </div>
    </div>
  );
}
