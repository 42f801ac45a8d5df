// The one confirmation of the page: confirm closes it first, then runs the action.
import { PrimaryButton, SecondaryButton } from "../components/ui/buttons";
import { ModalLayer } from "../components/ui/modal-layer";
import { MovableModal } from "../components/ui/movable-modal";
import type { AskRequest } from "../lib/root-actions";

export function ConfirmDialog({ request, onClose }: { request: AskRequest; onClose: () => void }) {
  const confirm = () => {
    onClose();
    void request.action();
  };
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title={request.title} width={440} onClose={onClose}>
        <p className="confirm-dialog__description">{request.description}</p>
        <div className={`confirm-dialog__buttons ${request.danger ? "confirm-dialog__buttons--danger" : ""}`}>
          <SecondaryButton label="取消" onClick={onClose} />
          <PrimaryButton label={request.confirmLabel ?? "确认"} onClick={confirm} />
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
