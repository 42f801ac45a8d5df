// The records of the back end that the application root reads itself. Screens that need more of a record
// widen these types in their own feature folder.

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
