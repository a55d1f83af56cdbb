// The one close button of the modals.

export interface ModalCloseButtonProps {
  onClick: () => void;
  disabled?: boolean;
}

export function ModalCloseButton({ onClick, disabled = false }: ModalCloseButtonProps) {
  return (
    <button type="button" className="modal-close-btn" aria-label="关闭" disabled={disabled} onClick={onClick}>
      ×
    </button>
  );
}
