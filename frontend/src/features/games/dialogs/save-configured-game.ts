// Stores the configure dialog's form as the local game: the game there is updated (and its paths saved, when the
// form gives any), or a new one is added with them.
import { addUserGame, saveGamePaths, updateUserGame } from "../../../client/commands";
import type { ImportInstallRules } from "../../../client/import-rules";
import type { PathSeparator } from "../../../lib/path-text";
import type { LocalGame, RecommendedGame } from "../catalog/catalog";
import type { PathFields } from "./game-fields";
import { installDirFromLaunchPath, lastComponent, launchLevelValue } from "./game-paths";
import { rulesForSave } from "./rule-rows";

export interface ConfiguredGame {
  entry: RecommendedGame;
  local: LocalGame | null;
  fields: PathFields;
  cover: string;
  rules: ImportInstallRules;
  // The storage key the form started from; the form does not change it.
  storageKey: string;
  separator: PathSeparator;
}

export async function saveConfiguredGame(form: ConfiguredGame): Promise<{ id: string; name: string }> {
  const { entry, local, fields, separator } = form;
  const name = fields.name.trim();
  const launchLevel = launchLevelValue(fields.level);
  const gamePath = fields.launchPath.trim() || null;
  const installDir = gamePath ? installDirFromLaunchPath(gamePath, fields.level, separator) : null;
  const savesDir = fields.saveDir.trim() || null;
  const storageKey = form.storageKey.trim() || null;
  const executableHint = fields.executable.trim();
  const importRules = rulesForSave(form.rules) as never;
  const common = {
    name,
    launcherHint: entry.launcherHint || name,
    launchLevel,
    executableHint,
    defaultModPath: "",
    importRules,
    description: fields.description.trim(),
    notes: entry.notes,
    coverImagePath: form.cover.trim() || null,
  };
  if (!local) {
    return addUserGame({
      ...common,
      modStorageKey: storageKey,
      defaultSavePath: savesDir,
      gamePath,
      installDir,
      modsDir: null,
      savesDir,
    });
  }
  const game = await updateUserGame({
    gameId: local.id,
    ...common,
    modStorageKey: storageKey ?? "",
    defaultSavePath: savesDir ?? "",
    savesDir: savesDir ?? "",
  });
  if (gamePath || installDir || savesDir) {
    await saveGamePaths(local.id, {
      gamePath,
      launchLevel,
      executableHint: (gamePath && lastComponent(gamePath)) || executableHint,
      installDir,
      modsDir: null,
      savesDir,
    });
  }
  return game;
}
