import { SecondaryButton } from "../../../components/ui/buttons";
import { FloatingOrb } from "../../../components/ui/floating-orb";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import type { StartupAnnouncement } from "../../../client/content-backend";
import { AnnouncementRichText } from "./announcement-rich-text";

export interface StartupAnnouncementDialogProps {
  announcement: StartupAnnouncement;
  onOpenLink: (url: string) => void;
  onClose: () => void;
}

export function StartupAnnouncementDialog({ announcement, onOpenLink, onClose }: StartupAnnouncementDialogProps) {
  return (
    <ModalLayer onClose={onClose}>
      <MovableModal
        width={680}
        onClose={onClose}
        title={
          <span className="startup-announcement__title">
            <span className="badge">告</span> {announcement.title ?? ""}
          </span>
        }
      >
        <div data-testid="startup-announcement">
          <AnnouncementRichText html={announcement.content ?? ""} onOpenLink={onOpenLink} />
          <div className="startup-announcement__buttons">
            <SecondaryButton label="隐藏公告" onClick={onClose} />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

export function AnnouncementOrb({ onOpen }: { onOpen: () => void }) {
  return (
    <FloatingOrb
      storageKey="korvel.startupAnnouncementFloatingPosition"
      title="打开启动公告"
      ariaLabel="打开启动公告"
      right={100}
      bottom={58}
      dock={{ slot: 2, count: 3 }}
      tone="emerald"
      onOpen={onOpen}
    >
      告
    </FloatingOrb>
  );
}
