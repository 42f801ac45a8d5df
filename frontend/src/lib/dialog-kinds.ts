// The dialogs the root opens by kind, one at a time.
export type DialogKind =
  | "add-game"
  | "game-display-filter"
  | "catalog-game-config"
  | "import-mod"
  | "edit-mod-info"
  | "batch-edit-mod-type"
  | "save-mod-profile"
  | "backup-save"
  | "export-mods"
  | "desktop-update"
  | "invite-friend";

// What a dialog opens on: a catalogue entry ("remote-game-N") or a local game, for the configure-game dialog.
export interface DialogTarget {
  entryId?: string;
  gameId?: string;
}
