// The dialog registry: the page's dialogs by kind (one open at a time), and the notices that rise above
// everything of their own accord.
import type { ReactNode } from "react";
import { CloudUpdateDialog } from "../features/cloud-update/components/cloud-update-dialog";
import type { CloudUpdate, StartupAnnouncement } from "../client/content-backend";
import { AddGameDialog } from "../features/games/dialogs/add-game-dialog";
import { ConfigureGameDialog } from "../features/games/dialogs/configure-game-dialog";
import { DisplayFilterDialog } from "../features/games/dialogs/display-filter-dialog";
import { ShareDialog } from "../features/community/components/share-dialog";
import { UpdateDialog } from "../features/desktop-update/components/update-dialog";
import type { DesktopUpdateState } from "../features/desktop-update/hooks/use-desktop-update";
import { StartupAnnouncementDialog } from "../features/home/components/startup-announcement-dialog";
import type { Notify } from "../lib/notices";
import type { DialogKind, DialogTarget } from "../lib/dialog-kinds";
import type { AskRequest } from "../lib/root-actions";
import { ConfirmDialog } from "../components/ui/confirm-dialog";

export type { DialogKind, DialogTarget };

export interface DialogInputs {
  target: DialogTarget;
  backendBase: string;
  close: () => void;
  notify: Notify;
  openExternal: (url: string) => void;
  updateState: DesktopUpdateState;
  updateBlocked: boolean;
  installUpdate: () => void;
  // Opens another dialog in place of the current one.
  switchTo: (kind: DialogKind, target?: DialogTarget) => void;
}

// Kinds without an entry are not built yet; opening one shows nothing.
const kDialogs: Partial<Record<DialogKind, (inputs: DialogInputs) => ReactNode>> = {
  "add-game": (inputs) => <AddGameDialog onClose={inputs.close} />,
  "game-display-filter": (inputs) => (
    <DisplayFilterDialog
      backendBase={inputs.backendBase}
      onClose={inputs.close}
      onConfigure={(target) => inputs.switchTo("catalog-game-config", target)}
    />
  ),
  "catalog-game-config": (inputs) => (
    <ConfigureGameDialog target={inputs.target} backendBase={inputs.backendBase} onClose={inputs.close} />
  ),
  "desktop-update": (inputs) =>
    inputs.updateState.update ? (
      <UpdateDialog
        state={inputs.updateState}
        blocked={inputs.updateBlocked}
        onInstall={inputs.installUpdate}
        onClose={inputs.close}
      />
    ) : null,
  "invite-friend": (inputs) => (
    <ShareDialog
      notify={(message, tone) => inputs.notify(message, tone, "settings")}
      onOpenExternal={inputs.openExternal}
      onClose={inputs.close}
    />
  ),
};

export function isDialogBuilt(kind: DialogKind): boolean {
  return kDialogs[kind] !== undefined;
}

export interface DialogLayerProps extends DialogInputs {
  dialog: DialogKind | null;
  announcement: StartupAnnouncement | null;
  showAnnouncement: boolean;
  dismissAnnouncement: () => void;
  cloudUpdate: CloudUpdate | null;
  dismissCloudUpdate: () => void;
  confirmation: AskRequest | null;
  closeConfirmation: () => void;
}

export function DialogLayer(props: DialogLayerProps) {
  const render = props.dialog ? kDialogs[props.dialog] : undefined;
  return (
    <>
      {render ? render(props) : null}
      {props.showAnnouncement && props.announcement ? (
        <StartupAnnouncementDialog
          announcement={props.announcement}
          onOpenLink={props.openExternal}
          onClose={props.dismissAnnouncement}
        />
      ) : null}
      {props.cloudUpdate ? (
        <CloudUpdateDialog record={props.cloudUpdate} onOpenExternal={props.openExternal} onClose={props.dismissCloudUpdate} />
      ) : null}
      {props.confirmation ? <ConfirmDialog request={props.confirmation} onClose={props.closeConfirmation} /> : null}
    </>
  );
}
