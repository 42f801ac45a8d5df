// The page-wide actions that open things outside the page, with the notices their failures give.
import { useCallback } from "react";
import { openExternalTarget, openPathInFileManager } from "../client/commands";
import { isDesktopShell } from "../client/core";
import { errorText } from "../lib/error-text";
import type { Notify } from "../lib/notices";

export function useOpeners(notify: Notify) {
  const openPath = useCallback(
    async (path: string | null | undefined) => {
      if (!path) {
        notify("当前没有可打开的路径。", "info");
        return;
      }
      try {
        await openPathInFileManager(path);
      } catch (error) {
        // The back end's text is not shown here; only a failure raised in the page shows its own message.
        notify((error instanceof Error && errorText(error)) || "打开目录失败。", "error", "workspace");
      }
    },
    [notify],
  );

  const openExternal = useCallback(
    async (address: string | null | undefined) => {
      if (!address) return;
      if (!isDesktopShell()) {
        window.open(address, "_blank", "noopener,noreferrer");
        return;
      }
      try {
        await openExternalTarget(address);
      } catch (error) {
        // As above: only a failure raised in the page shows its own message.
        notify((error instanceof Error && errorText(error)) || "打开外部链接失败。", "error", "workspace");
      }
    },
    [notify],
  );

  return { openPath, openExternal };
}
