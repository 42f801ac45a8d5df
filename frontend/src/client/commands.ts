// One small operation per command that the page calls; each fixes the command's argument keys so that screens
// never spell them. Only the four read operations with preview answers look for the desktop shell first; every
// other operation assumes it and fails with the bridge's missing-object error outside it.
import { invoke, isDesktopShell } from "./core";
import { previewAppSummary, previewDesktopShellState, previewModManagerState } from "./preview";
import type {
  AddUserGameInput,
  AiConfigInput,
  CardDownloadRequest,
  CommandArgs,
  DetectKnownGamePathsInput,
  ImportInstallRules,
  UpdateModInfoInput,
  UpdateModLocalizationInput,
  UpdateUserGameInput,
  WebModMetadataInput,
  WorkshopDownloadRequest,
} from "../generated/commands";
import type { AppSummary, DesktopShellState, ModManagerState } from "./types";

type Json = unknown;

// --- read operations with browser-preview answers ---

export function getAppSummary(): Promise<AppSummary> {
  return isDesktopShell() ? invoke("get_app_summary") : Promise.resolve(previewAppSummary());
}

export function getDesktopShellState(): Promise<DesktopShellState> {
  return isDesktopShell()
    ? invoke("get_desktop_shell_state")
    : Promise.resolve(previewDesktopShellState());
}

export function getModManagerState(): Promise<ModManagerState> {
  return isDesktopShell()
    ? invoke("get_mod_manager_state")
    : Promise.resolve(previewModManagerState());
}

export function listModProfiles(gameId: string): Promise<Json[]> {
  return isDesktopShell() ? invoke("list_mod_profiles", { gameId }) : Promise.resolve([]);
}

// --- games ---

export const addUserGame = (input: AddUserGameInput) => invoke("add_user_game", { input });
export const updateUserGame = (input: UpdateUserGameInput) => invoke("update_user_game", { input });
export const removeUserGame = (gameId: string) => invoke("remove_user_game", { gameId });
export const launchGame = (gameId: string) => invoke("launch_game", { gameId });
export const detectKnownGamePaths = (input: DetectKnownGamePathsInput) => invoke("detect_known_game_paths", { input });

export interface GamePaths {
  gamePath?: string | null;
  launchLevel?: number | null;
  executableHint?: string | null;
  installDir?: string | null;
  modsDir?: string | null;
  savesDir?: string | null;
}

export const saveGamePaths = (gameId: string, paths: GamePaths) =>
  invoke("save_game_paths", {
    gameId,
    gamePath: paths.gamePath ?? null,
    launchLevel: paths.launchLevel ?? null,
    executableHint: paths.executableHint ?? null,
    installDir: paths.installDir ?? null,
    modsDir: paths.modsDir ?? null,
    savesDir: paths.savesDir ?? null,
  });

export const getImportRules = (gameId: string) => invoke("get_import_rules", { gameId });
export const saveImportRules = (gameId: string, rules: ImportInstallRules) => invoke("save_import_rules", { gameId, rules });

// --- save backups and baseline ---

export const createSaveBackup = (gameId: string) => invoke("create_save_backup", { gameId });
export const listSaveBackups = (gameId: string) => invoke("list_save_backups", { gameId });
export const deleteSaveBackup = (backupPath: string) => invoke("delete_save_backup", { backupPath });
export const pruneSaveBackups = (gameId: string, keepLatest: number) =>
  invoke("prune_save_backups", { gameId, keepLatest });
export const restoreSaveBackup = (gameId: string, backupPath: string, overwrite: boolean) =>
  invoke("restore_save_backup", { gameId, backupPath, overwrite });
export const establishPureBaseline = (gameId: string) => invoke("establish_pure_baseline", { gameId });
export const restorePureBaseline = (gameId: string) => invoke("restore_pure_baseline", { gameId });
export const restoreGameEnvironment = (gameId: string) => invoke("restore_game_environment", { gameId });

// --- mods ---

export const getGameMods = (gameId: string) => invoke("get_game_mods", { gameId });
export const getGameModsDeep = (gameId: string) => invoke("get_game_mods_deep", { gameId });
export const getModDetail = (gameId: string, fileName: string) => invoke("get_mod_detail", { gameId, fileName });
export const getModCountSummary = () => invoke("get_mod_count_summary");
export const exportEnabledMods = (gameId: string, targetPath: string, selectedFileNames: string[]) =>
  invoke("export_enabled_mods", { gameId, targetPath, selectedFileNames });
export const getModInstallModes = () => invoke("get_mod_install_modes");
export const setModInstallMode = (gameId: string, modId: string, mode: string | null) =>
  invoke("set_mod_install_mode", { gameId, modId, mode });
export const deleteMod = (gameId: string, fileName: string) => invoke("delete_mod", { gameId, fileName });
export const batchUpdateMods = (gameId: string, fileNames: string[], action: string) =>
  invoke("batch_update_mods", { gameId, fileNames, action });
export const batchUpdateModType = (gameId: string, fileNames: string[], modType: string | null) =>
  invoke("batch_update_mod_type", { gameId, fileNames, modType });
export const reorderMods = (gameId: string, orderedFileNames: string[]) =>
  invoke("reorder_mods", { gameId, orderedFileNames });
export const updateModInfo = (input: UpdateModInfoInput) => invoke("update_mod_info", { input });
export const updateModLocalization = (input: UpdateModLocalizationInput) => invoke("update_mod_localization", { input });
export const analyzeGameMods = (gameId: string) => invoke("analyze_game_mods", { gameId });
export const getPersistedConflicts = (gameId: string) => invoke("get_persisted_conflicts", { gameId });

// --- profiles ---

export const saveModProfile = (gameId: string, name: string, orderedFileNames: string[]) =>
  invoke("save_mod_profile", { gameId, name, orderedFileNames });
export const restoreModProfile = (gameId: string, profileId: string) =>
  invoke("restore_mod_profile", { gameId, profileId });
export const deleteModProfile = (gameId: string, profileId: string) =>
  invoke("delete_mod_profile", { gameId, profileId });

// --- import ---

export interface ImportOptionsInput {
  selectedRulePaths?: string[];
  name?: string | null;
  version?: string | null;
  modType?: string | null;
  source?: string | null;
  description?: string | null;
  image?: string | null;
  splitGroupArchive?: boolean;
  groupName?: string | null;
}

export interface ImportOptions {
  selectedRulePaths: string[];
  name: string | null;
  version: string | null;
  modType: string | null;
  source: string | null;
  description: string | null;
  image: string | null;
  splitGroupArchive: boolean;
  groupName: string | null;
}

export function importOptions(given: ImportOptionsInput = {}): ImportOptions {
  return {
    selectedRulePaths: given.selectedRulePaths ?? [],
    name: given.name ?? null,
    version: given.version ?? null,
    modType: given.modType ?? null,
    source: given.source ?? null,
    description: given.description ?? null,
    image: given.image ?? null,
    splitGroupArchive: given.splitGroupArchive ?? false,
    groupName: given.groupName ?? null,
  };
}

export const importMod = (gameId: string, sourcePath: string, options?: ImportOptionsInput) =>
  invoke("import_mod", { gameId, sourcePath, options: importOptions(options) });
export const importModBatch = (gameId: string, requests: { sourcePath: string; options?: ImportOptionsInput }[]) =>
  invoke("import_mod_batch", {
    gameId,
    requests: requests.map((request) => ({ sourcePath: request.sourcePath, options: importOptions(request.options) })),
  });
export const importIntegratedModPack = (gameId: string, sourcePath: string) =>
  invoke("import_integrated_mod_pack", { gameId, sourcePath });
export const inspectImportSource = (sourcePath: string, gameId?: string | null) =>
  invoke("inspect_import_source", { sourcePath, gameId: gameId ?? null });

// --- catalogue and downloads ---

export interface CatalogPageRequest {
  source: string;
  gameDomain: string;
  sort?: string;
  keyword?: string;
  offset?: number;
  count?: number;
  forceRefresh?: boolean;
}

export const fetchCatalogPage = (request: CatalogPageRequest) =>
  invoke("fetch_catalog_page", {
    source: request.source,
    gameDomain: request.gameDomain,
    sort: request.sort ?? "hot",
    keyword: request.keyword ?? "",
    offset: request.offset ?? 0,
    count: request.count ?? 24,
    forceRefresh: request.forceRefresh ?? false,
  });
export const fetchCatalogFiles = (source: string, gameDomain: string, modId: number | string) =>
  invoke("fetch_catalog_files", { source, gameDomain, modId: String(modId) });
export const retryCardDownload = (request: CardDownloadRequest) => invoke("retry_card_download", { request });
export const resolveNexusDomain = (name: string, fallbackName?: string | null) =>
  invoke("resolve_nexus_domain", { name, fallbackName: fallbackName ?? null });
export const validateNexusApiKey = (apiKey?: string | null) =>
  invoke("validate_nexus_api_key", { apiKey: apiKey ?? null });

const kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function randomBase36(length: number): string {
  let text = "";
  for (let i = 0; i < length; i += 1) text += kBase36[Math.floor(Math.random() * kBase36.length)];
  return text;
}

export function makeDownloadTaskId(now: number = Date.now()): string {
  return `dl-${now}-${randomBase36(6)}`;
}

export const downloadModAndImport = (url: string, gameId: string, metadata?: WebModMetadataInput | null, taskId?: string | null) =>
  invoke("download_mod_and_import", { url, gameId, metadata: metadata ?? null, taskId: taskId || makeDownloadTaskId() });
export const cancelDownload = (taskId: string) => invoke("cancel_download", { taskId });
export const pauseDownload = (taskId: string) => invoke("pause_download", { taskId });
export const resumeDownload = (taskId: string) => invoke("resume_download", { taskId });
export const openDownloadFolder = (taskId: string) => invoke("open_download_folder", { taskId });
export const launchDownloadTool = () => invoke("launch_download_tool");

// --- Steam Workshop ---

export const workshopDownload = (request: WorkshopDownloadRequest) => invoke("workshop_download", { request });
export const workshopCancel = (taskId: string) => invoke("workshop_cancel", { taskId });
export const workshopLoginStart = (username: string, password: string) =>
  invoke("workshop_login_start", { username, password });
export const workshopLoginSubmitCode = (code: string) => invoke("workshop_login_submit_code", { code });
export const workshopLoginCancel = () => invoke("workshop_login_cancel");
export const workshopLoginStatus = () => invoke("workshop_login_status");

// --- browsing view ---

export interface ViewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const createBrowseWebview = (url: string, bounds: ViewBounds) =>
  invoke("create_browse_webview", { url, bounds });
export const navigateBrowseWebview = (url: string) => invoke("navigate_browse_webview", { url });
export const updateBrowseWebviewBounds = (bounds: ViewBounds) => invoke("update_browse_webview_bounds", { bounds });
export const browseWebviewHistory = (direction: string) => invoke("browse_webview_history", { direction });
export const reloadBrowseWebview = () => invoke("reload_browse_webview");
export const showBrowseWebview = () => invoke("show_browse_webview");
export const hideBrowseWebview = () => invoke("hide_browse_webview");
export const prewarmBrowseWebview = () => invoke("prewarm_browse_webview");
export const destroyBrowseWebview = () => invoke("destroy_browse_webview");
export const setBrowseTranslate = (enabled: boolean) => invoke("set_browse_translate", { enabled });
export const checkBrowseAuth = () => invoke("check_browse_auth");

// --- shell, settings, logs, update ---

export const hideMainWindow = () => invoke("hide_main_window");
// Whether a tray icon shows now; without one, closing minimises the window instead of hiding it.
export const getTrayVisible = () => invoke("get_tray_visible");
export const openPathInFileManager = (path: string) => invoke("open_path_in_file_manager", { path });
export const openExternalTarget = (target: string) => invoke("open_external_target", { target });
// The settings a change names; an absent key leaves its setting as it is.
export type SettingsChanges = CommandArgs["update_desktop_shell_settings"];
export const updateDesktopShellSettings = (changes: SettingsChanges) =>
  invoke("update_desktop_shell_settings", changes);
export const updateStorageRootDir = (storageRootDir?: string | null) =>
  invoke("update_storage_root_dir", { storageRootDir: storageRootDir ?? null });
export const getBackgroundMediaBytes = () => invoke("get_background_media_bytes");
export const getLogDirPath = () => invoke("get_log_dir_path");
export const openLogDir = () => invoke("open_log_dir");
export const exportLogs = (targetDir: string) => invoke("export_logs", { targetDir });
export const checkDesktopUpdate = (currentVersion: string) => invoke("check_desktop_update", { currentVersion });
export const downloadAndInstallDesktopUpdate = (url: string, version: string, expectedSize: number | null) =>
  invoke("download_and_install_desktop_update", { url, version, expectedSize });

// --- AI assistant ---

export const aiChat = (sessionId: string | null, message: string, images?: string[] | null) =>
  invoke("ai_chat", { sessionId, message, images: images && images.length > 0 ? images : null });
export const aiConfirm = (sessionId: string, approved: boolean) => invoke("ai_confirm", { sessionId, approved });
export const aiReset = (sessionId: string) => invoke("ai_reset", { sessionId });
export const aiStopWaiting = (sessionId: string) => invoke("ai_stop_waiting", { sessionId });
export const aiGetConfig = () => invoke("ai_get_config");
export const aiSaveConfig = (input: AiConfigInput) => invoke("ai_save_config", { input });

// --- diagnostics: they never fail towards the caller ---

async function logDiagnostic(command: "log_mod_toggle_event" | "log_background_media_event", tag: string, label: string, details: unknown): Promise<void> {
  try {
    await invoke(command, { label, detailsJson: JSON.stringify(details ?? null) });
  } catch (error) {
    console.warn(`[${tag}] failed to write diagnostic log`, label, details, error);
  }
}

export const logModToggleEvent = (label: string, details: unknown) =>
  logDiagnostic("log_mod_toggle_event", "mod-toggle", label, details);
export const logBackgroundMediaEvent = (label: string, details: unknown) =>
  logDiagnostic("log_background_media_event", "background-media", label, details);
