// Back-end events that change data shared by several screens. Subscriptions end with the root, also those whose
// subscription completes only after the root went away.
import { useEffect, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { getGameModsDeep, showBrowseWebview } from "../client/commands";
import { isDesktopShell, listen, type Unlisten } from "../client/core";
import type { Notify } from "./notices";
import { queryKeys } from "./query-client";
import type { SectionKey } from "./sections";

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

export function useEventSubscription<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !isDesktopShell()) return;
    let disposed = false;
    let unlisten: Unlisten | null = null;
    listen<T>(event, (message) => latest.current(message.payload))
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => console.warn(`[events] could not listen to ${event}`, error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [event, enabled]);
}

interface RootEventInputs {
  notify: Notify;
  section: SectionKey;
  renewImageNonce: () => void;
}

export function useRootBackendEvents({ notify, section, renewImageNonce }: RootEventInputs): void {
  const queryClient = useQueryClient();
  const sectionRef = useRef(section);
  sectionRef.current = section;

  useEventSubscription<{ taskId: string; gameId: string }>("mod-downloaded", (payload) => {
    const gameId = payload?.gameId ?? "";
    notify("下载完成，正在刷新 MOD 列表...", "success", "mod");
    void (async () => {
      try {
        const mods = await getGameModsDeep(gameId);
        queryClient.setQueryData(queryKeys.gameMods(gameId), mods);
        renewImageNonce();
        await Promise.all([
          queryClient.refetchQueries({ queryKey: queryKeys.modManagerState }),
          queryClient.invalidateQueries({ queryKey: queryKeys.modAnalysis(gameId) }),
        ]);
        notify(`新增 MOD 已自动导入，共 ${Array.isArray(mods) ? mods.length : 0} 个。`, "success", "mod");
      } catch (error) {
        notify(errorText(error) || "刷新 MOD 列表失败。", "error", "mod");
      }
    })();
  });

  useEventSubscription<{ taskId: string; message: string }>("mod-download-error", (payload) => {
    notify(`下载失败：${payload?.message ?? ""}`, "error", "mod", 3500);
  });

  useEventSubscription<unknown>("desktop://main-window-shown", () => {
    if (sectionRef.current === "browse-mods") showBrowseWebview().catch(() => {});
  });
}
