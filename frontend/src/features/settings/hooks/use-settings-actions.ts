// The three page-wide settings actions the root owns: the settings update (also used by the appearance panel and
// the mods screen), the storage-folder update and the two log actions. Each has one request in flight at most,
// because the controls that start it are disabled while it runs.
import { useCallback, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import {
  exportLogs,
  openLogDir,
  updateDesktopShellSettings,
  updateStorageRootDir,
  type SettingsChanges,
} from "../../../client/commands";
import { nextCounter } from "../../../client/core";
import { pickFolder } from "../../../client/pickers";
import type { DesktopShellState } from "../../../generated/commands";
import { errorText } from "../../../lib/error-text";
import type { Notify } from "../../../lib/notices";

export type { SettingsChanges };

export const kShellStateKey = ["desktop", "shell-state"] as const;

export interface SettingsActions {
  settingsBusy: boolean;
  storageBusy: boolean;
  logBusy: boolean;
  // Advanced whenever an update carried the background path, so that the same file chosen again reloads.
  backgroundNonce: number;
  updateSettings: (changes: SettingsChanges) => Promise<void>;
  updateStorageRoot: (folder: string | null) => Promise<void>;
  openLogFolder: () => Promise<void>;
  exportLogFiles: () => Promise<void>;
}

export interface SettingsActionInputs {
  notify: Notify;
  fullRefresh: () => Promise<void>;
  openPath: (path: string | null | undefined) => Promise<void>;
}

function answerPath(answer: unknown): string {
  const path = (answer as { path?: unknown } | null)?.path;
  return typeof path === "string" ? path : "";
}

function answerMessage(answer: unknown): string {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

export function useSettingsActions({ notify, fullRefresh, openPath }: SettingsActionInputs): SettingsActions {
  const queryClient = useQueryClient();
  const [settingsBusy, setSettingsBusy] = useState(false);
  const [storageBusy, setStorageBusy] = useState(false);
  const [logBusy, setLogBusy] = useState(false);
  const [backgroundNonce, setBackgroundNonce] = useState(0);

  const updateSettings = useCallback(
    async (changes: SettingsChanges) => {
      setSettingsBusy(true);
      try {
        let state: DesktopShellState;
        try {
          state = await updateDesktopShellSettings(changes);
        } catch {
          // The controls show the cached values, which a failure leaves as they were.
          notify("更新设置失败。", "error", "settings");
          return;
        }
        // The answer first, so that a slower re-fetch never shows an older value than it.
        queryClient.setQueryData(kShellStateKey, state);
        if ("backgroundImagePath" in changes) setBackgroundNonce(nextCounter());
        await queryClient.refetchQueries({ queryKey: kShellStateKey });
        notify("设置已更新。", "success", "settings");
      } finally {
        setSettingsBusy(false);
      }
    },
    [notify, queryClient],
  );

  const updateStorageRoot = useCallback(
    async (folder: string | null) => {
      setStorageBusy(true);
      try {
        await updateStorageRootDir(folder);
      } catch (error) {
        const text = errorText(error);
        notify(text ? `更新数据保存路径失败：${text}` : "更新数据保存路径失败。", "error", "settings");
        setStorageBusy(false);
        return;
      }
      try {
        await fullRefresh();
        notify("数据保存路径已更新。", "success", "settings");
      } finally {
        setStorageBusy(false);
      }
    },
    [notify, fullRefresh],
  );

  const openLogFolder = useCallback(async () => {
    setLogBusy(true);
    try {
      await openLogDir();
    } catch (error) {
      notify(errorText(error) || "打开日志目录失败。", "error", "settings");
    } finally {
      setLogBusy(false);
    }
  }, [notify]);

  const exportLogFiles = useCallback(async () => {
    const target = await pickFolder("选择日志导出目录");
    if (!target) return;
    setLogBusy(true);
    try {
      const answer = await exportLogs(target);
      notify(answerMessage(answer), "success", "settings");
      const path = answerPath(answer);
      if (path) await openPath(path);
    } catch (error) {
      notify(errorText(error) || "导出日志失败。", "error", "settings");
    } finally {
      setLogBusy(false);
    }
  }, [notify, openPath]);

  return {
    settingsBusy,
    storageBusy,
    logBusy,
    backgroundNonce,
    updateSettings,
    updateStorageRoot,
    openLogFolder,
    exportLogFiles,
  };
}
