// The per-game cloud-update notice that the maker publishes; shown above everything for the selected game.
import { PrimaryButton, SecondaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { CloudUpdate } from "../../../client/content-backend";

export interface CloudUpdateDialogProps {
  record: CloudUpdate;
  onOpenExternal: (url: string) => void;
  onClose: () => void;
}

export function CloudUpdateDialog({ record, onOpenExternal, onClose }: CloudUpdateDialogProps) {
  const logic = record.install_logic;
  return (
    <div className="cloud-update-layer">
      <ModalLayer onClose={onClose}>
        <MovableModal title={record.dialog_title ?? ""} width={720} onClose={onClose}>
          <div className="cloud-update" data-testid="cloud-update">
            {record.image_url ? (
              <div className="cloud-update__image" style={{ backgroundImage: `url(${JSON.stringify(record.image_url)})` }} />
            ) : null}
            <p className="cloud-update__content">{record.dialog_content ?? ""}</p>
            {logic !== undefined && logic !== null ? (
              <pre className="cloud-update__logic">{JSON.stringify(logic, null, 2)}</pre>
            ) : null}
            <div className="cloud-update__buttons">
              <SecondaryButton label="稍后" onClick={onClose} />
              {record.target_url ? (
                <PrimaryButton label={record.cta_label || "查看详情"} onClick={() => onOpenExternal(record.target_url!)} />
              ) : null}
            </div>
          </div>
        </MovableModal>
      </ModalLayer>
    </div>
  );
}
