// The queue's row and panel commands: pause, resume, cancel, open the file's folder, clear the finished rows, copy
// a row's link, start the download tool and go back to the site. Each asks the back end and shows its outcome.
import type { RefObject } from "react";
import {
  cancelDownload,
  launchDownloadTool,
  navigateBrowseWebview,
  openDownloadFolder,
  pauseDownload,
  resumeDownload,
} from "../../../client/commands";
import { errorText } from "../../../lib/error-text";
import { withPaused } from "./queue-model";
import type { QueueStore } from "./queue-store";

export const kToolStartedText = "已启动 PCL，可把下面复制的直链粘到「下载自定义文件」里";
export const kCopiedText = "下载直链已复制，可粘贴到 PCL / IDM / aria2";
export const kCopyFailedText = "复制失败，请手动选中复制";

export interface BackToSite {
  onBackToSite?: () => void;
  site?: { name: string; url: string } | null;
}

export function rowCommands(store: QueueStore, notify: (text: string) => void, latest: RefObject<BackToSite>) {
  const { list, commit, cancelled, remove } = store;
  return {
    pause: (taskId: string) => {
      pauseDownload(taskId).catch(() => {});
      commit(withPaused(list.current, taskId, true));
    },
    resume: (taskId: string) => {
      resumeDownload(taskId).catch(() => {});
      commit(withPaused(list.current, taskId, false));
    },
    cancel: (taskId: string) => {
      cancelDownload(taskId).catch(() => {});
      cancelled.current.add(taskId);
      remove(taskId);
    },
    openFile: (taskId: string) => {
      openDownloadFolder(taskId).catch(() => {});
    },
    clearDone: () => {
      for (const entry of list.current.values()) if (entry.status === "done") remove(entry.id);
    },
    copyLink: (url: string) => {
      const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
      if (!clipboard) return notify(kCopyFailedText);
      clipboard.writeText(url).then(
        () => notify(kCopiedText),
        () => notify(kCopyFailedText),
      );
    },
    launchTool: () => {
      launchDownloadTool().then(
        () => notify(kToolStartedText),
        (error: unknown) => notify(errorText(error, String(error))),
      );
    },
    backToSite: () => {
      const { onBackToSite, site } = latest.current;
      if (onBackToSite) onBackToSite();
      else if (site?.url) navigateBrowseWebview(site.url).catch(() => {});
    },
  };
}
