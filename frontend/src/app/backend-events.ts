// Back-end events that change data shared by several screens. Subscriptions end with the root, also those whose
// subscription completes only after the root went away.
import { useEffect, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { getGameModsDeep, showBrowseWebview } from "../client/commands";
import { isDesktopShell, listen, type Unlisten } from "../client/core";
import type { LocalizableMod } from "../features/translate/mod-text";
import { modNeedsLocalization } from "../features/translate/mod-text";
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
  autoLocalize: boolean;
  localizeSilently: (gameId: string, mods: LocalizableMod[]) => void;
}

export function useRootBackendEvents(inputs: RootEventInputs): void {
  const { notify, section, renewImageNonce } = inputs;
  const queryClient = useQueryClient();
  const sectionRef = useRef(section);
  sectionRef.current = section;
  const latest = useRef(inputs);
  latest.current = inputs;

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
        const list = Array.isArray(mods) ? (mods as LocalizableMod[]) : [];
        notify(`新增 MOD 已自动导入，共 ${list.length} 个。`, "success", "mod");
        if (latest.current.autoLocalize) {
          const pending = list.filter(modNeedsLocalization);
          if (pending.length > 0) latest.current.localizeSilently(gameId, pending);
        }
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
