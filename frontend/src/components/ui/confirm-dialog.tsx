// The one confirmation of the page: confirm closes it first, then runs the action.
import { openExternalTarget } from "../../client/commands";
import type { AskRequest } from "../../lib/root-actions";
import { PrimaryButton, SecondaryButton } from "./buttons";
import { LinkedText } from "./linked-text";
import { ModalLayer } from "./modal-layer";
import { MovableModal } from "./movable-modal";

// A link in a confirmation only asks the system to open it; whether that worked is not the dialog's concern.
function openLink(address: string) {
  openExternalTarget(address).catch(() => undefined);
}

export function ConfirmDialog({ request, onClose }: { request: AskRequest; onClose: () => void }) {
  const confirm = () => {
    onClose();
    void request.action();
  };
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title={request.title} width={520} onClose={onClose}>
        <p className="confirm-dialog__description">
          <LinkedText text={request.description} onOpen={openLink} />
        </p>
        <div className={`confirm-dialog__buttons ${request.danger ? "confirm-dialog__buttons--danger" : ""}`}>
          {request.acknowledgeOnly ? null : <SecondaryButton label="取消" onClick={onClose} />}
          <PrimaryButton label={request.confirmLabel ?? "确认"} onClick={confirm} />
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
