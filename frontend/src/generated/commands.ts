// Generated from src/commands/contract.json by tools/gen_commands.py. Do not edit.
// Regenerate: python3 tools/gen_commands.py --ts frontend/src/generated/commands.ts

export interface AddUserGameInput {
  name: string;
  launcherHint?: string;
  modStorageKey?: string | null;
  modManagementMode?: string | null;
  executableHint?: string;
  defaultModPath?: string | null;
  defaultSavePath?: string | null;
  importRules?: ImportInstallRules | null;
  description?: string;
  notes?: string;
  gamePath?: string | null;
  launchLevel?: number | null;
  installDir?: string | null;
  modsDir?: string | null;
  savesDir?: string | null;
  coverImagePath?: string | null;
}

export interface UpdateUserGameInput {
  gameId: string;
  name?: string | null;
  launcherHint?: string | null;
  launchLevel?: number | null;
  modStorageKey?: string | null;
  modManagementMode?: string | null;
  executableHint?: string | null;
  defaultModPath?: string | null;
  defaultSavePath?: string | null;
  importRules?: ImportInstallRules | null;
  description?: string | null;
  notes?: string | null;
  savesDir?: string | null;
  coverImagePath?: string | null;
}

export interface DetectKnownGamePathsInput {
  name: string;
  launcherHint?: string | null;
  executableHint?: string | null;
  defaultSavePath?: string | null;
}

export interface UpdateModInfoInput {
  gameId: string;
  fileName: string;
  name?: string | null;
  version?: string | null;
  modType?: string | null;
  source?: string | null;
  description?: string | null;
  image?: string | null;
  installTargetDir?: string | null;
  installPathType?: string | null;
  quickAppPath?: string | null;
  updateArchivePath?: string | null;
}

export interface UpdateModLocalizationInput {
  gameId: string;
  fileName: string;
  localizedName?: string | null;
  localizedDescription?: string | null;
}

export interface ImportModOptions {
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

export interface ImportModBatchItemInput {
  sourcePath: string;
  options?: ImportModOptions | null;
}

export interface ImportInstallRules {
  extensionRules?: ImportExtensionRule[];
  folderRules?: ImportFolderRule[];
  singleModArchiveRules?: ImportSingleModArchiveRule[];
  pureBaselineRules?: PureBaselineRule[];
  paradox?: ParadoxRule | null;
  pakSequenceRules?: PakSequenceRule[];
  extensionRulesUserSet?: boolean;
  folderRulesUserSet?: boolean;
  singleModArchiveRulesUserSet?: boolean;
  pureBaselineRulesUserSet?: boolean;
  pakSequenceUserSet?: boolean;
}

export interface ImportExtensionRule {
  id: string;
  extension: string;
  targetDir: string;
  pathType?: string;
}

export interface ImportFolderRule {
  id: string;
  folderName: string;
  targetDir: string;
  pathType?: string;
}

export interface ImportSingleModArchiveRule {
  id: string;
  pattern: string;
}

export interface PureBaselineRule {
  id: string;
  relativePath: string;
  mode?: string;
}

export interface ParadoxRule {
  enabled?: boolean;
  gameKey?: string;
  userSet?: boolean;
}

export interface PakSequenceRule {
  id?: string;
  pattern?: string;
  targetDir?: string;
  nameTemplate?: string;
}

export interface AiConfigInput {
  enabled: boolean;
  model: string;
  apiKey?: string | null;
}

export interface CardDownloadRequest {
  source: string;
  domain: string;
  modId: string;
  fileId?: string | null;
  name?: string | null;
  description?: string | null;
  imageUrl?: string | null;
  pageUrl?: string | null;
}

export interface WebModMetadataInput {
  name?: string | null;
  description?: string | null;
  imageUrl?: string | null;
  pageUrl?: string | null;
}

export interface WebviewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WorkshopDownloadRequest {
  appId?: number | null;
  itemId: number;
  name?: string | null;
}

/** The arguments of every command, keyed by command name, in decoding order. */
export interface CommandArgs {
  add_user_game: { input: AddUserGameInput; };
  ai_chat: { sessionId?: string | null; message: string; images?: string[] | null; };
  ai_confirm: { sessionId: string; approved: boolean; };
  ai_get_config: Record<string, never>;
  ai_reset: { sessionId: string; };
  ai_save_config: { input: AiConfigInput; };
  ai_stop_waiting: { sessionId: string; };
  ai_test_connection: { apiKeyOverride?: string | null; };
  analyze_game_mods: { gameId: string; };
  batch_update_mod_type: { gameId: string; fileNames: string[]; modType?: string | null; };
  batch_update_mods: { gameId: string; fileNames: string[]; action: string; };
  browse_webview_history: { direction: string; };
  cancel_download: { taskId: string; };
  check_browse_auth: Record<string, never>;
  check_desktop_update: { currentVersion: string; };
  cleanup_orphan_sidecars: { gameId: string; cleanGameRoot: boolean; };
  create_browse_webview: { url: string; bounds: WebviewBounds; };
  create_save_backup: { gameId: string; };
  delete_empty_folders: { paths: string[]; };
  delete_mod: { gameId: string; fileName: string; };
  delete_mod_profile: { gameId: string; profileId: string; };
  delete_save_backup: { backupPath: string; };
  destroy_browse_webview: Record<string, never>;
  detect_game_cover: { installDir: string; };
  detect_known_game_paths: { input: DetectKnownGamePathsInput; };
  download_and_install_desktop_update: { url: string; version: string; expectedSize?: number | null; };
  download_mod_and_import: { url: string; gameId: string; metadata?: WebModMetadataInput | null; taskId?: string | null; };
  duplicate_mod: { gameId: string; fileName: string; newFileName: string; };
  establish_pure_baseline: { gameId: string; };
  export_enabled_mods: { gameId: string; targetPath: string; selectedFileNames?: string[] | null; };
  export_logs: { targetDir: string; };
  fetch_catalog_files: { source: string; gameDomain: string; modId: string; };
  fetch_catalog_mods: { source: string; gameDomain: string; sort?: string | null; forceRefresh?: boolean | null; };
  fetch_catalog_page: { source: string; gameDomain: string; sort?: string | null; keyword?: string | null; offset?: number | null; count?: number | null; forceRefresh?: boolean | null; };
  get_app_summary: Record<string, never>;
  get_background_media_bytes: Record<string, never>;
  get_desktop_shell_state: Record<string, never>;
  get_download_tool_status: Record<string, never>;
  get_game_mods: { gameId: string; };
  get_game_mods_deep: { gameId: string; };
  get_import_rules: { gameId: string; };
  get_last_startup_checks: Record<string, never>;
  get_log_dir_path: Record<string, never>;
  get_mod_count_summary: Record<string, never>;
  get_mod_detail: { gameId: string; fileName: string; };
  get_mod_install_modes: Record<string, never>;
  get_mod_manager_state: Record<string, never>;
  get_persisted_conflicts: { gameId: string; };
  get_tray_visible: Record<string, never>;
  get_windows_runtime_diagnostics: Record<string, never>;
  hide_browse_webview: Record<string, never>;
  hide_main_window: Record<string, never>;
  import_integrated_mod_pack: { gameId: string; sourcePath: string; };
  import_legacy_storage: { sourcePath: string; };
  import_mod: { gameId: string; sourcePath: string; options?: ImportModOptions | null; };
  import_mod_batch: { gameId: string; requests: ImportModBatchItemInput[]; };
  inspect_import_source: { sourcePath: string; gameId?: string | null; };
  inspect_orphan_sidecars: { gameId: string; };
  launch_download_tool: Record<string, never>;
  launch_game: { gameId: string; };
  list_mod_profiles: { gameId: string; };
  list_save_backups: { gameId: string; };
  log_background_media_event: { label: string; detailsJson: string; };
  log_mod_toggle_event: { label: string; detailsJson: string; };
  navigate_browse_webview: { url: string; };
  open_download_folder: { taskId: string; };
  open_download_tool_dir: Record<string, never>;
  open_external_target: { target: string; };
  open_log_dir: Record<string, never>;
  open_path_in_file_manager: { path: string; };
  paradox_enable: { gameKey: string; sourceRoot: string; folder: string; enable: boolean; };
  paradox_games: Record<string, never>;
  paradox_open_index_dir: { gameKey: string; };
  paradox_repair: { gameKey: string; };
  paradox_scan: { gameKey: string; sourceRoot: string; };
  paradox_set_enabled: { gameKey: string; modFile: string; enable: boolean; };
  paradox_status: { gameKey: string; };
  paradox_uninstall: { gameKey: string; modFile: string; };
  parse_nxm_url: { url: string; };
  pause_download: { taskId: string; };
  prewarm_browse_webview: Record<string, never>;
  prune_save_backups: { gameId: string; keepLatest: number; };
  reload_browse_webview: Record<string, never>;
  remove_user_game: { gameId: string; };
  rename_mod: { gameId: string; fileName: string; newFileName: string; };
  reorder_mods: { gameId: string; orderedFileNames: string[]; };
  resolve_catalog_download: { source: string; gameDomain: string; modId: string; fileId?: string | null; };
  resolve_nexus_domain: { name: string; fallbackName?: string | null; };
  resolve_workshop_app_id: { name: string; };
  restore_game_environment: { gameId: string; };
  restore_mod_profile: { gameId: string; profileId: string; };
  restore_pure_baseline: { gameId: string; };
  restore_save_backup: { gameId: string; backupPath: string; overwrite: boolean; };
  resume_download: { taskId: string; };
  retry_card_download: { request: CardDownloadRequest; };
  run_startup_checks: Record<string, never>;
  save_game_paths: { gameId: string; gamePath?: string | null; launchLevel?: number | null; executableHint?: string | null; installDir?: string | null; modsDir?: string | null; savesDir?: string | null; };
  save_import_rules: { gameId: string; rules: ImportInstallRules; };
  save_mod_profile: { gameId: string; name?: string | null; orderedFileNames: string[]; };
  scan_empty_folders: { rootPath: string; };
  scan_game_empty_folders: { gameId: string; };
  set_browse_translate: { enabled: boolean; };
  set_mod_install_mode: { gameId: string; modId: string; mode?: string | null; };
  show_browse_webview: Record<string, never>;
  show_main_window: Record<string, never>;
  start_mod_operation_task: { gameId: string; fileName: string; enabled: boolean; };
  toggle_mod_enabled: { gameId: string; fileName: string; enabled: boolean; };
  translate_text: { text: string; };
  update_browse_webview_bounds: { bounds: WebviewBounds; };
  update_desktop_shell_settings: { closeToTray?: boolean | null; startMinimized?: boolean | null; launchOnStartup?: boolean | null; runStartupChecksOnLaunch?: boolean | null; backgroundImagePath?: string | null; backgroundOpacity?: number | null; backgroundTextMode?: string | null; backgroundMediaMuted?: boolean | null; downloadToolPath?: string | null; translationSecretId?: string | null; translationSecretKey?: string | null; nexusApiKey?: string | null; autoLocalizeMods?: boolean | null; };
  update_mod_info: { input: UpdateModInfoInput; };
  update_mod_localization: { input: UpdateModLocalizationInput; };
  update_storage_root_dir: { storageRootDir?: string | null; };
  update_user_game: { input: UpdateUserGameInput; };
  validate_game_setup: { gameId: string; };
  validate_nexus_api_key: { apiKey?: string | null; };
  workshop_cancel: { taskId: string; };
  workshop_download: { request: WorkshopDownloadRequest; };
  workshop_item_detail: { input: string; };
  workshop_login_cancel: Record<string, never>;
  workshop_login_start: { username: string; password: string; };
  workshop_login_status: Record<string, never>;
  workshop_login_submit_code: { code: string; };
  workshop_logout: Record<string, never>;
}

export type CommandName = keyof CommandArgs;

/** How each command is answered: a JSON value, always null, or raw bytes. */
export const commandAnswers = {
  add_user_game: "value",
  ai_chat: "value",
  ai_confirm: "value",
  ai_get_config: "value",
  ai_reset: "null",
  ai_save_config: "value",
  ai_stop_waiting: "null",
  ai_test_connection: "value",
  analyze_game_mods: "value",
  batch_update_mod_type: "value",
  batch_update_mods: "value",
  browse_webview_history: "null",
  cancel_download: "null",
  check_browse_auth: "null",
  check_desktop_update: "value",
  cleanup_orphan_sidecars: "value",
  create_browse_webview: "null",
  create_save_backup: "value",
  delete_empty_folders: "value",
  delete_mod: "value",
  delete_mod_profile: "value",
  delete_save_backup: "value",
  destroy_browse_webview: "null",
  detect_game_cover: "value",
  detect_known_game_paths: "value",
  download_and_install_desktop_update: "null",
  download_mod_and_import: "value",
  duplicate_mod: "value",
  establish_pure_baseline: "value",
  export_enabled_mods: "value",
  export_logs: "value",
  fetch_catalog_files: "value",
  fetch_catalog_mods: "value",
  fetch_catalog_page: "value",
  get_app_summary: "value",
  get_background_media_bytes: "bytes",
  get_desktop_shell_state: "value",
  get_download_tool_status: "value",
  get_game_mods: "value",
  get_game_mods_deep: "value",
  get_import_rules: "value",
  get_last_startup_checks: "value",
  get_log_dir_path: "value",
  get_mod_count_summary: "value",
  get_mod_detail: "value",
  get_mod_install_modes: "value",
  get_mod_manager_state: "value",
  get_persisted_conflicts: "value",
  get_tray_visible: "value",
  get_windows_runtime_diagnostics: "value",
  hide_browse_webview: "null",
  hide_main_window: "null",
  import_integrated_mod_pack: "value",
  import_legacy_storage: "value",
  import_mod: "value",
  import_mod_batch: "value",
  inspect_import_source: "value",
  inspect_orphan_sidecars: "value",
  launch_download_tool: "value",
  launch_game: "value",
  list_mod_profiles: "value",
  list_save_backups: "value",
  log_background_media_event: "null",
  log_mod_toggle_event: "null",
  navigate_browse_webview: "null",
  open_download_folder: "null",
  open_download_tool_dir: "value",
  open_external_target: "null",
  open_log_dir: "null",
  open_path_in_file_manager: "null",
  paradox_enable: "value",
  paradox_games: "value",
  paradox_open_index_dir: "value",
  paradox_repair: "value",
  paradox_scan: "value",
  paradox_set_enabled: "value",
  paradox_status: "value",
  paradox_uninstall: "value",
  parse_nxm_url: "value",
  pause_download: "null",
  prewarm_browse_webview: "null",
  prune_save_backups: "value",
  reload_browse_webview: "null",
  remove_user_game: "value",
  rename_mod: "value",
  reorder_mods: "value",
  resolve_catalog_download: "value",
  resolve_nexus_domain: "value",
  resolve_workshop_app_id: "value",
  restore_game_environment: "value",
  restore_mod_profile: "value",
  restore_pure_baseline: "value",
  restore_save_backup: "value",
  resume_download: "null",
  retry_card_download: "null",
  run_startup_checks: "value",
  save_game_paths: "value",
  save_import_rules: "value",
  save_mod_profile: "value",
  scan_empty_folders: "value",
  scan_game_empty_folders: "value",
  set_browse_translate: "null",
  set_mod_install_mode: "value",
  show_browse_webview: "null",
  show_main_window: "null",
  start_mod_operation_task: "value",
  toggle_mod_enabled: "value",
  translate_text: "value",
  update_browse_webview_bounds: "null",
  update_desktop_shell_settings: "value",
  update_mod_info: "value",
  update_mod_localization: "value",
  update_storage_root_dir: "value",
  update_user_game: "value",
  validate_game_setup: "value",
  validate_nexus_api_key: "value",
  workshop_cancel: "null",
  workshop_download: "null",
  workshop_item_detail: "value",
  workshop_login_cancel: "null",
  workshop_login_start: "null",
  workshop_login_status: "value",
  workshop_login_submit_code: "null",
  workshop_logout: "null",
} as const satisfies Record<CommandName, 'value' | 'null' | 'bytes'>;

export const commandNames = Object.keys(commandAnswers) as CommandName[];

export interface NxmLink {
  gameDomain: string;
  modId: string | null;
  fileId: string | null;
  userKey: string | null;
}

export interface AppSummary {
  appName: string;
  appVersion: string;
  os: string;
  arch: string;
  debug: boolean;
}

export interface DesktopShellSettings {
  closeToTray: boolean;
  startMinimized: boolean;
  launchOnStartup: boolean;
  runStartupChecksOnLaunch: boolean;
  backgroundImagePath: string | null;
  backgroundOpacity: number;
  backgroundTextMode: string;
  backgroundMediaMuted: boolean;
  storageRootDir: string | null;
  downloadToolPath: string | null;
  translationSecretId: string | null;
  translationSecretKey: string | null;
  nexusApiKey: string | null;
  autoLocalizeMods: boolean;
  [key: string]: unknown;
}

export interface DesktopShellState {
  settings: DesktopShellSettings;
  autostartEnabled: boolean;
  resolvedStorageRootDir: string | null;
  storageRootFromEnvironment: boolean;
}

export interface RuntimeDiagnostics {
  isWindows: boolean;
  dotnetAvailable: boolean;
  desktopRuntime8Installed: boolean;
  runtimes: unknown[];
}

export interface ModRecord {
  fileName: string;
  [key: string]: unknown;
}

export interface GameView {
  id: string;
  name: string;
  mods?: ModRecord[];
  [key: string]: unknown;
}

export interface ModManagerState {
  isWindows: boolean;
  appDataDir: string;
  backupDir: string;
  runtimeDiagnostics: RuntimeDiagnostics;
  games: GameView[];
}

export interface MessageResult {
  message: string;
  path: string | null;
}

export interface LaunchGameResult {
  launched: boolean;
  executablePath: string;
  workingDir: string;
}

export interface DownloadToolStatus {
  expectedDir: string;
  expectedFilePath: string;
  installed: boolean;
  bundledAvailable: boolean;
}

export interface TranslateResult {
  translated_text: string;
  source_lang: string;
  target_lang: string;
}

export interface ModCountSummary {
  gamesWithMods: number;
  gamesTotal: number;
  modsTotal: number;
}

export interface ModProfileSummary {
  id: string;
  name: string;
  path: string;
  sizeBytes: number;
  modCount: number;
  enabledCount: number;
  createdUnix: number;
}

export interface SaveBackupEntry {
  fileName: string;
  path: string;
  sizeBytes: number;
  modifiedUnix: number | null;
}

export interface UpdateInfo {
  version: string;
  url: string;
  notes: string;
  pubDate: string | null;
  fileSize: number | null;
}

export interface AiConfigView {
  enabled: boolean;
  model: string;
  hasApiKey: boolean;
  apiKeyHint?: string | null;
}

export interface CatalogMod {
  id: string;
  source: string;
  name: string;
  owner: string;
  summary: string;
  iconUrl: string;
  pageUrl: string;
  downloads: number;
  rating: number;
  fileSize: number;
  version: string;
  categories: string[];
  deprecated: boolean;
  updatedAt: string;
}

export interface CatalogFile {
  id: string;
  name: string;
  version: string;
  size: number;
  category: string;
  isPrimary: boolean;
  uploadedAt: string;
  downloadUrl: string;
}

export interface CatalogPage {
  mods: CatalogMod[];
  total: number;
  offset: number;
  hasMore: boolean;
  engine: string;
}

export interface NexusKeyCheck {
  valid: boolean;
  userId: number;
  userName: string;
  isPremium: boolean;
}

export interface CatalogGame {
  domain: string;
  name: string;
  mods?: number;
}

export interface SteamAppMatch {
  appId: number;
  name: string;
}

export interface WorkshopItemDetail {
  itemId: number;
  appId: number | null;
  title: string;
  description: string;
  previewUrl: string | null;
  fileSize: number;
  subscriptions: number;
  favorited: number;
  views: number;
  authorSteamId: string | null;
  timeCreated: string | null;
  timeUpdated: string | null;
  unavailable: boolean;
  pageUrl: string;
  downloadable: boolean;
}

export interface ModAnalysisEntry {
  fileName: string;
  enabled: boolean;
  kind: string;
  fileCount: number;
  relativeFiles: string[];
}

export interface ModConflict {
  relativePath?: string;
  owners: string[];
  enabledOwners: string[];
}

export interface GameModsAnalysis {
  gameId: string;
  modsDir: string | null;
  loadOrder: string[];
  entries: ModAnalysisEntry[];
  conflicts: ModConflict[];
}

export interface OrphanSidecarEntry {
  fileName: string;
  displayName: string | null;
  residualFiles: string[];
  hasBackupDir: boolean;
}

export interface OrphanScanResult {
  orphans: OrphanSidecarEntry[];
  residualFileCount: number;
  backupDirCount: number;
}

export interface OrphanCleanupResult {
  sidecarRemoved: number;
  modOrderRemoved: number;
  backupDirsRemoved: number;
  residualFilesRemoved: number;
}

export interface DetectedGamePaths {
  gamePath: string | null;
  installDir: string | null;
  launchLevel: number | null;
  savesDir: string | null;
  platform: string | null;
  messages: string[];
}

export interface GameSetupCheck {
  gameId: string;
  installDirExists: boolean;
  executableExists: boolean;
  modsDirExists: boolean;
  savesDirExists: boolean;
  installDir: string | null;
  executablePath: string | null;
  modsDir: string | null;
  savesDir: string | null;
  warnings: string[];
}

export interface StartupCheckReport {
  checkedAtUnix: number;
  runtimeDiagnostics: RuntimeDiagnostics;
  gameChecks: GameSetupCheck[];
  issues: string[];
}

export interface ImportRuleMatch {
  ruleKind: string;
  ruleLabel: string;
  sourcePath: string;
  targetDir: string;
  pathType: string;
  fileCount: number;
}

export interface ImportInstallTarget {
  sourcePath: string;
  targetPath: string;
}

export interface ImportSourceInspection {
  sourcePath: string;
  sizeBytes: number;
  fileKind: string;
  imageFiles: string[];
  textFiles: string[];
  detectedGroupModCount: number;
  detectedGroupName: string | null;
  splitDecision: string;
  splitReason: string;
  previewText: string | null;
  previewTextIsEnglish: boolean;
  ruleMatches: ImportRuleMatch[];
  inferredName: string | null;
  inferredVersion: string | null;
  inferredModType: string | null;
  inferredSource: string | null;
  inferredDescription: string | null;
  inferredImage: string | null;
  installTargets: ImportInstallTarget[];
}

export interface ModOperationTask {
  taskId: string;
  gameId: string;
  fileName: string;
  enabled: boolean;
}

export interface ParadoxGameInfo {
  key: string;
  displayName: string;
  userDir: string;
  exe: string;
  steamDir: string;
  enableKind: string;
  note: string;
  userDirPath: string;
  indexDirPath: string;
  canEnable: boolean;
}

export interface ParadoxIndexEntry {
  file: string;
  name: string;
  version: string;
  contentPath: string;
  pathOk: boolean;
  enabled: boolean;
}

export interface ParadoxStatus {
  installed: ParadoxIndexEntry[];
  enabled: string[];
  dangling: string[];
  runningProcesses: string[];
}

export interface ParadoxEnableResult {
  indexFile: string;
  indexPath: string;
  contentPath: string;
  removedRemoteFileId: boolean;
  missingDependencies: string[];
}

export interface ParadoxModFolder {
  folder: string;
  fullPath: string;
  name: string;
  version: string;
  supportedVersion: string;
  dependencies: string;
  hasDescriptor: boolean;
  indexFileName: string;
}

/** What each command's answer holds: its declared type, null, or the bytes of a file. */
export interface CommandAnswers {
  add_user_game: GameView;
  ai_chat: string;
  ai_confirm: string;
  ai_get_config: AiConfigView;
  ai_reset: null;
  ai_save_config: AiConfigView;
  ai_stop_waiting: null;
  ai_test_connection: string;
  analyze_game_mods: GameModsAnalysis;
  batch_update_mod_type: MessageResult;
  batch_update_mods: MessageResult;
  browse_webview_history: null;
  cancel_download: null;
  check_browse_auth: null;
  check_desktop_update: UpdateInfo | null;
  cleanup_orphan_sidecars: OrphanCleanupResult;
  create_browse_webview: null;
  create_save_backup: MessageResult;
  delete_empty_folders: MessageResult;
  delete_mod: MessageResult;
  delete_mod_profile: MessageResult;
  delete_save_backup: MessageResult;
  destroy_browse_webview: null;
  detect_game_cover: string | null;
  detect_known_game_paths: DetectedGamePaths;
  download_and_install_desktop_update: null;
  download_mod_and_import: string;
  duplicate_mod: MessageResult;
  establish_pure_baseline: MessageResult;
  export_enabled_mods: MessageResult;
  export_logs: MessageResult;
  fetch_catalog_files: CatalogFile[];
  fetch_catalog_mods: CatalogMod[];
  fetch_catalog_page: CatalogPage;
  get_app_summary: AppSummary;
  get_background_media_bytes: ArrayBuffer;
  get_desktop_shell_state: DesktopShellState;
  get_download_tool_status: DownloadToolStatus;
  get_game_mods: ModRecord[];
  get_game_mods_deep: ModRecord[];
  get_import_rules: ImportInstallRules;
  get_last_startup_checks: StartupCheckReport | null;
  get_log_dir_path: string;
  get_mod_count_summary: ModCountSummary;
  get_mod_detail: ModRecord;
  get_mod_install_modes: Record<string, string>;
  get_mod_manager_state: ModManagerState;
  get_persisted_conflicts: ModConflict[];
  get_tray_visible: boolean;
  get_windows_runtime_diagnostics: RuntimeDiagnostics;
  hide_browse_webview: null;
  hide_main_window: null;
  import_integrated_mod_pack: MessageResult;
  import_legacy_storage: MessageResult;
  import_mod: MessageResult;
  import_mod_batch: MessageResult;
  inspect_import_source: ImportSourceInspection;
  inspect_orphan_sidecars: OrphanScanResult;
  launch_download_tool: string;
  launch_game: LaunchGameResult;
  list_mod_profiles: ModProfileSummary[];
  list_save_backups: SaveBackupEntry[];
  log_background_media_event: null;
  log_mod_toggle_event: null;
  navigate_browse_webview: null;
  open_download_folder: null;
  open_download_tool_dir: string;
  open_external_target: null;
  open_log_dir: null;
  open_path_in_file_manager: null;
  paradox_enable: ParadoxEnableResult;
  paradox_games: ParadoxGameInfo[];
  paradox_open_index_dir: string;
  paradox_repair: ParadoxStatus;
  paradox_scan: ParadoxModFolder[];
  paradox_set_enabled: ParadoxStatus;
  paradox_status: ParadoxStatus;
  paradox_uninstall: ParadoxStatus;
  parse_nxm_url: NxmLink;
  pause_download: null;
  prewarm_browse_webview: null;
  prune_save_backups: MessageResult;
  reload_browse_webview: null;
  remove_user_game: MessageResult;
  rename_mod: MessageResult;
  reorder_mods: GameView;
  resolve_catalog_download: string;
  resolve_nexus_domain: CatalogGame | null;
  resolve_workshop_app_id: SteamAppMatch[];
  restore_game_environment: MessageResult;
  restore_mod_profile: GameView;
  restore_pure_baseline: MessageResult;
  restore_save_backup: MessageResult;
  resume_download: null;
  retry_card_download: null;
  run_startup_checks: StartupCheckReport;
  save_game_paths: GameView;
  save_import_rules: ImportInstallRules;
  save_mod_profile: ModProfileSummary;
  scan_empty_folders: string[];
  scan_game_empty_folders: string[];
  set_browse_translate: null;
  set_mod_install_mode: string | null;
  show_browse_webview: null;
  show_main_window: null;
  start_mod_operation_task: ModOperationTask;
  toggle_mod_enabled: MessageResult;
  translate_text: TranslateResult;
  update_browse_webview_bounds: null;
  update_desktop_shell_settings: DesktopShellState;
  update_mod_info: GameView;
  update_mod_localization: GameView;
  update_storage_root_dir: DesktopShellState;
  update_user_game: GameView;
  validate_game_setup: GameSetupCheck;
  validate_nexus_api_key: NexusKeyCheck;
  workshop_cancel: null;
  workshop_download: null;
  workshop_item_detail: WorkshopItemDetail;
  workshop_login_cancel: null;
  workshop_login_start: null;
  workshop_login_status: string | null;
  workshop_login_submit_code: null;
  workshop_logout: null;
}

/** Commands the page may call (the others are refused before they reach the back end). */
export const pageCommands: readonly CommandName[] = [
  "add_user_game",
  "ai_chat",
  "ai_confirm",
  "ai_get_config",
  "ai_reset",
  "ai_save_config",
  "ai_stop_waiting",
  "ai_test_connection",
  "analyze_game_mods",
  "batch_update_mod_type",
  "batch_update_mods",
  "browse_webview_history",
  "cancel_download",
  "check_browse_auth",
  "check_desktop_update",
  "create_browse_webview",
  "create_save_backup",
  "delete_empty_folders",
  "delete_mod",
  "delete_mod_profile",
  "delete_save_backup",
  "destroy_browse_webview",
  "detect_game_cover",
  "detect_known_game_paths",
  "download_and_install_desktop_update",
  "download_mod_and_import",
  "duplicate_mod",
  "establish_pure_baseline",
  "export_enabled_mods",
  "export_logs",
  "fetch_catalog_files",
  "fetch_catalog_mods",
  "fetch_catalog_page",
  "get_app_summary",
  "get_background_media_bytes",
  "get_desktop_shell_state",
  "get_download_tool_status",
  "get_game_mods",
  "get_game_mods_deep",
  "get_import_rules",
  "get_last_startup_checks",
  "get_log_dir_path",
  "get_mod_count_summary",
  "get_mod_detail",
  "get_mod_install_modes",
  "get_mod_manager_state",
  "get_persisted_conflicts",
  "get_tray_visible",
  "get_windows_runtime_diagnostics",
  "hide_browse_webview",
  "hide_main_window",
  "import_integrated_mod_pack",
  "import_legacy_storage",
  "import_mod",
  "import_mod_batch",
  "inspect_import_source",
  "launch_download_tool",
  "launch_game",
  "list_mod_profiles",
  "list_save_backups",
  "log_background_media_event",
  "log_mod_toggle_event",
  "navigate_browse_webview",
  "open_download_folder",
  "open_download_tool_dir",
  "open_external_target",
  "open_log_dir",
  "open_path_in_file_manager",
  "paradox_enable",
  "paradox_games",
  "paradox_open_index_dir",
  "paradox_repair",
  "paradox_scan",
  "paradox_set_enabled",
  "paradox_status",
  "paradox_uninstall",
  "parse_nxm_url",
  "pause_download",
  "prewarm_browse_webview",
  "prune_save_backups",
  "reload_browse_webview",
  "remove_user_game",
  "rename_mod",
  "reorder_mods",
  "resolve_catalog_download",
  "resolve_nexus_domain",
  "resolve_workshop_app_id",
  "restore_game_environment",
  "restore_mod_profile",
  "restore_pure_baseline",
  "restore_save_backup",
  "resume_download",
  "retry_card_download",
  "run_startup_checks",
  "save_game_paths",
  "save_import_rules",
  "save_mod_profile",
  "scan_empty_folders",
  "scan_game_empty_folders",
  "set_browse_translate",
  "set_mod_install_mode",
  "show_browse_webview",
  "show_main_window",
  "start_mod_operation_task",
  "toggle_mod_enabled",
  "update_browse_webview_bounds",
  "update_desktop_shell_settings",
  "update_mod_info",
  "update_mod_localization",
  "update_storage_root_dir",
  "update_user_game",
  "validate_game_setup",
  "validate_nexus_api_key",
  "workshop_cancel",
  "workshop_download",
  "workshop_item_detail",
  "workshop_login_cancel",
  "workshop_login_start",
  "workshop_login_status",
  "workshop_login_submit_code",
  "workshop_logout",
];

/** The payload of every event, keyed by event name. */
export interface EventPayloads {
  "ai-reasoning": { sessionId: string; delta: string; };
  "ai-text": { sessionId: string; delta: string; };
  "ai-tool-result": { sessionId: string; toolName: string; summary: string; ok: boolean; };
  "ai-confirm-required": { sessionId: string; toolCallId: string; toolName: string; summary: string; arguments: unknown; };
  "ai-done": { sessionId: string; promptTokens: number; completionTokens: number; cachedTokens: number; costYuan: number; };
  "ai-error": { sessionId: string; message: string; };
  "ai-open-download-page": { url: string; domain: string; modId: string; gameId: string; name: string | null; reason: string; };
  "mod-download-progress": { taskId: string; receivedBytes: number; totalBytes: number | null; stage: string; };
  "mod-downloaded": { taskId: string; gameId: string; };
  "mod-download-error": { taskId: string; message: string; };
  "mod-index-progress": { gameId: string; indexed: number; total: number; };
  "mod-operation-finished": { taskId: string; gameId: string; fileName: string; enabled: boolean; success: boolean; message: string; };
  "browse-card-nxm": { url: string; request: CardDownloadRequest; };
  "browse-nxm-finished": { ok: boolean; message: string | null; returnUrl: string | null; };
  "browse-card-error": { kind: string; message: string; request: CardDownloadRequest; };
  "browse-download-clicked": { url: string; name: string | null; description: string | null; imageUrl: string | null; pageUrl: string | null; };
  "browse-download-held": { url: string; fileName: string; size: number | null; host: string; pageUrl: string | null; fromFrame: boolean; };
  "browse-navigated": string;
  "browse-auth-state": { loggedIn: boolean | null; url: string | null; };
  "browse-neednxm-giveup": string;
  "workshop-task-started": { taskId: string; name: string; appId: number | null; itemId: number; };
  "workshop-download-progress": { taskId: string; percent: number | null; received: number; total: number; stage: string; detail: string | null; };
  "workshop-download-done": { taskId: string; name: string; itemDir: string; appId: number | null; itemId: number; };
  "workshop-download-error": { taskId: string; message: string; code: string | null; needsLogin: boolean; request: WorkshopDownloadRequest; };
  "workshop-login-stage": { stage: string; };
  "workshop-login-guard": { mode: string; message: string; };
  "workshop-login-done": { account: string; };
  "workshop-login-error": { message: string; };
  "desktop://frontend-ready": null;
  "desktop://main-window-shown": null;
  "desktop://startup-checks-finished": { checkedAtUnix: number; runtimeDiagnostics: unknown; gameChecks: unknown; issues: string[]; };
  "desktop://update-download-progress": { downloadedBytes: number; totalBytes: number | null; };
  "desktop://update-installing": null;
  "desktop://log": { level: string; target: string; message: string; };
  "desktop://file-drop": { paths: string[]; };
  "desktop://nxm-link": { url: string; };
}

export type EventName = keyof EventPayloads;

/** Events that may follow each command. */
export const commandEvents: Partial<Record<CommandName, readonly EventName[]>> = {
  ai_chat: ["ai-reasoning", "ai-text", "ai-tool-result", "ai-confirm-required", "ai-done", "ai-error"],
  ai_confirm: ["ai-tool-result", "ai-reasoning", "ai-text", "ai-confirm-required", "ai-done", "ai-error"],
  analyze_game_mods: ["mod-index-progress"],
  create_browse_webview: ["browse-navigated", "browse-auth-state", "browse-download-clicked", "browse-download-held", "browse-card-nxm", "browse-nxm-finished", "browse-neednxm-giveup"],
  download_and_install_desktop_update: ["desktop://update-download-progress", "desktop://update-installing"],
  download_mod_and_import: ["mod-download-progress", "mod-downloaded", "mod-download-error"],
  get_game_mods: ["mod-index-progress"],
  get_game_mods_deep: ["mod-index-progress"],
  get_mod_detail: ["mod-index-progress"],
  retry_card_download: ["browse-card-nxm", "browse-download-clicked", "browse-card-error"],
  start_mod_operation_task: ["mod-operation-finished"],
  workshop_download: ["workshop-task-started", "workshop-download-progress", "workshop-download-done", "workshop-download-error"],
  workshop_login_start: ["workshop-login-stage", "workshop-login-guard", "workshop-login-done", "workshop-login-error"],
};
