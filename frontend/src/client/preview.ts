// What the four read operations answer when the page runs in an ordinary browser, so that every screen renders
// with no games and no mods instead of failing.
import type { AppSummary, DesktopShellState, ModManagerState } from "./types";

export function previewAppSummary(): AppSummary {
  return { appName: "Korvel", appVersion: "preview", os: "browser", arch: "web", debug: true };
}

export function previewDesktopShellState(): DesktopShellState {
  return {
    settings: {
      closeToTray: true,
      startMinimized: false,
      launchOnStartup: false,
      runStartupChecksOnLaunch: true,
      backgroundImagePath: null,
      backgroundOpacity: 0.6,
      backgroundTextMode: "auto",
      backgroundMediaMuted: true,
      storageRootDir: null,
      downloadToolPath: null,
      translationSecretId: null,
      translationSecretKey: null,
      nexusApiKey: null,
      autoLocalizeMods: false,
    },
    autostartEnabled: false,
    resolvedStorageRootDir: null,
    storageRootFromEnvironment: false,
  };
}

export function previewModManagerState(): ModManagerState {
  return {
    isWindows: false,
    appDataDir: "",
    backupDir: "",
    runtimeDiagnostics: { isWindows: false, dotnetAvailable: false, desktopRuntime8Installed: false, runtimes: [] },
    games: [],
  };
}
