// The legal documents in one modal with a tab per document.

import { useState } from "react";
import { LEGAL_DOC_ORDER, LEGAL_DOCUMENTS, type LegalDocKey } from "./legalDocuments";
import { MiniMarkdown } from "./MiniMarkdown";
import { ModalCloseButton } from "./ModalCloseButton";

export interface LegalModalProps {
  initialDoc?: LegalDocKey;
  onClose: () => void;
}

export function LegalModal({ initialDoc = "terms", onClose }: LegalModalProps) {
  const [current, setCurrent] = useState<LegalDocKey>(initialDoc);
  const doc = LEGAL_DOCUMENTS[current];
  return (
    <div
      className="legal-backdrop"
      role="dialog"
      aria-modal="true"
      aria-label={doc.title}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="legal-modal">
        <div className="legal-header">
          <div className="legal-tabs">
            {LEGAL_DOC_ORDER.map((key) => (
              <button
                key={key}
                type="button"
                className={`legal-tab${key === current ? " active" : ""}`}
                onClick={() => setCurrent(key)}
              >
                {LEGAL_DOCUMENTS[key].title}
              </button>
            ))}
          </div>
          <ModalCloseButton onClick={onClose} />
        </div>
        {/* Keyed by the document, so each tab opens at its top. */}
        <div className="legal-body" key={current}>
          <div className="legal-title-row">
            <h1 className="legal-title">{doc.title}</h1>
            <span className="legal-version">{doc.version}</span>
          </div>
          <MiniMarkdown content={doc.body} className="legal-markdown" />
        </div>
      </div>
    </div>
  );
}
