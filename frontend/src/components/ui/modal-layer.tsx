import type { ReactNode } from "react";

export interface ModalLayerProps {
  children: ReactNode;
  onClose: () => void;
  closeOnBackdrop?: boolean;
}

export function ModalLayer({ children, onClose, closeOnBackdrop = true }: ModalLayerProps) {
  return (
    <div className="modal-layer">
      {closeOnBackdrop ? (
        <button type="button" className="modal-layer__backdrop" aria-label="关闭遮罩" onClick={onClose} />
      ) : (
        <div className="modal-layer__backdrop" aria-hidden="true" />
      )}
      <div className="modal-layer__content">{children}</div>
    </div>
  );
}
