// The dialog registry: the page's dialogs by kind (one open at a time), and the notices that rise above
// everything of their own accord.
import { Suspense, type ReactNode } from "react";
import type { CloudUpdate, StartupAnnouncement } from "../client/content-backend";
import type { RulesPlugs } from "../features/games/dialogs/configure-game-dialog";
import { emptyRules } from "../features/games/dialogs/rule-rows";
import type { DesktopUpdateState } from "../features/desktop-update/hooks/use-desktop-update";
import { StartupAnnouncementDialog } from "../features/home/components/startup-announcement-dialog";
import type { Notify } from "../lib/notices";
import type { DialogKind, DialogTarget } from "../lib/dialog-kinds";
import type { AskRequest } from "../lib/root-actions";
import { ConfirmDialog } from "../components/ui/confirm-dialog";
import { pathSystemOf } from "../lib/baseline-paths";
import { mergeImportRules, type ImportInstallRules as CommandRules } from "../lib/install-rules";
import type { ImportInstallRules as PageRules } from "../client/import-rules";
import { usePathSeparator } from "../lib/path-text";
import type { GameView, ModRecord } from "../client/types";
import type { ModImport } from "../features/import/use-mod-import";

import { lazyPart } from "./lazy-part";

// Each dialog of the registry is a chunk of its own, fetched when it first opens (or by preloadDialogs).
const kDialogParts = {
  cloudUpdate: lazyPart(async () => (await import("../features/cloud-update/components/cloud-update-dialog")).CloudUpdateDialog),
  addGame: lazyPart(async () => (await import("../features/games/dialogs/add-game-dialog")).AddGameDialog),
  configureGame: lazyPart(async () => (await import("../features/games/dialogs/configure-game-dialog")).ConfigureGameDialog),
  displayFilter: lazyPart(async () => (await import("../features/games/dialogs/display-filter-dialog")).DisplayFilterDialog),
  share: lazyPart(async () => (await import("../features/community/components/share-dialog")).ShareDialog),
  update: lazyPart(async () => (await import("../features/desktop-update/components/update-dialog")).UpdateDialog),
  baseline: lazyPart(async () => (await import("../features/baseline/baseline-dialog")).BaselineDialog),
  rulesEditor: lazyPart(async () => (await import("../features/rules/rules-editor-dialog")).RulesEditorDialog),
  saveBackups: lazyPart(async () => (await import("../features/backups/save-backups-dialog")).SaveBackupsDialog),
  exportMods: lazyPart(async () => (await import("../features/backups/export-mods-dialog")).ExportModsDialog),
  importMod: lazyPart(async () => (await import("../features/import/import-dialog")).ImportDialog),
};

// Fetches every dialog's chunk ahead of its first opening; answers when they are in.
export async function preloadDialogs(): Promise<void> {
  await Promise.allSettled(Object.values(kDialogParts).map((part) => part.fetch()));
}

const CloudUpdateDialog = kDialogParts.cloudUpdate.Part;
const AddGameDialog = kDialogParts.addGame.Part;
const ConfigureGameDialog = kDialogParts.configureGame.Part;
const DisplayFilterDialog = kDialogParts.displayFilter.Part;
const ShareDialog = kDialogParts.share.Part;
const UpdateDialog = kDialogParts.update.Part;
const BaselineDialog = kDialogParts.baseline.Part;
const RulesEditorDialog = kDialogParts.rulesEditor.Part;
const SaveBackupsDialog = kDialogParts.saveBackups.Part;
const ExportModsDialog = kDialogParts.exportMods.Part;
const ImportDialog = kDialogParts.importMod.Part;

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
  selectedGame: GameView | null;
  selectedMods: readonly ModRecord[];
  checkedModFileNames: readonly string[];
  modImport: ModImport;
  // Opens another dialog in place of the current one.
  switchTo: (kind: DialogKind, target?: DialogTarget) => void;
}

// The rules editor of the rules feature, as both game dialogs open it over themselves.
const renderRulesEditor: NonNullable<RulesPlugs["renderRulesEditor"]> = (props) => (
  <RulesEditorDialog
    rules={props.rules as CommandRules}
    backendRules={props.backendRules as CommandRules | null}
    onChange={(rules) => props.onChange(rules as PageRules)}
    onClose={props.onClose}
  />
);

// The configure dialog of the games feature, with the rules editor and the baseline dialog plugged in from theirs.
function GameConfigDialog({ inputs }: { inputs: DialogInputs }) {
  const system = pathSystemOf(usePathSeparator() === "/" ? "linux" : "windows");
  return (
    <ConfigureGameDialog
      target={inputs.target}
      backendBase={inputs.backendBase}
      onClose={inputs.close}
      // The catalogue's normalised rules and the command's records carry the same fields under two type names.
      mergeRules={(local, backend) =>
        (mergeImportRules(local as CommandRules | null, backend as CommandRules | null, system) as PageRules | null) ??
        emptyRules()
      }
      renderRulesEditor={renderRulesEditor}
      renderBaseline={(props) => (
        <BaselineDialog
          gameId={props.gameId}
          canEstablish={props.canEstablish}
          rules={props.rules as CommandRules}
          onChange={(rules) => props.onChange(rules as PageRules)}
          onClose={props.onClose}
        />
      )}
    />
  );
}

// Kinds without an entry are not built yet; opening one shows nothing.
const kDialogs: Partial<Record<DialogKind, (inputs: DialogInputs) => ReactNode>> = {
  "add-game": (inputs) => <AddGameDialog onClose={inputs.close} renderRulesEditor={renderRulesEditor} />,
  "game-display-filter": (inputs) => (
    <DisplayFilterDialog
      backendBase={inputs.backendBase}
      onClose={inputs.close}
      onConfigure={(target) => inputs.switchTo("catalog-game-config", target)}
    />
  ),
  "catalog-game-config": (inputs) => <GameConfigDialog inputs={inputs} />,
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
  "import-mod": (inputs) => <ImportDialog game={inputs.selectedGame} modImport={inputs.modImport} onClose={inputs.close} />,
  "backup-save": (inputs) => <SaveBackupsDialog game={inputs.selectedGame} onClose={inputs.close} />,
  "export-mods": (inputs) => (
    <ExportModsDialog
      game={inputs.selectedGame}
      mods={inputs.selectedMods}
      checkedFileNames={inputs.checkedModFileNames}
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
  // A dialog whose chunk is on its way shows nothing until it is in; the confirmation never waits for one.
  return (
    <>
      <Suspense fallback={null}>{render ? render(props) : null}</Suspense>
      {props.showAnnouncement && props.announcement ? (
        <StartupAnnouncementDialog
          announcement={props.announcement}
          onOpenLink={props.openExternal}
          onClose={props.dismissAnnouncement}
        />
      ) : null}
      {props.cloudUpdate ? (
        <Suspense fallback={null}>
          <CloudUpdateDialog record={props.cloudUpdate} onOpenExternal={props.openExternal} onClose={props.dismissCloudUpdate} />
        </Suspense>
      ) : null}
      {props.confirmation ? <ConfirmDialog request={props.confirmation} onClose={props.closeConfirmation} /> : null}
    </>
  );
}
