// A finished download lands in the game's mod list: the list is read anew, the pictures are loaded anew, and the
// library and the conflict analysis are refreshed. A failed download shows a notice, a cancelled one does not.
import { useQueryClient } from "@tanstack/react-query";
import { getGameModsDeep } from "../../../client/commands";
import { errorText, kDownloadCancelledText } from "../../../lib/error-text";
import type { Notify } from "../../../lib/notices";
import { useEventSubscription } from "../../../lib/use-event-subscription";
import { modKeys } from "../api/mod-queries";

export interface ModDownloadEventInputs {
  notify: Notify;
  renewImageNonce: () => void;
  // Reads the game library again; the page's root knows which entry holds it.
  refreshLibrary: () => Promise<unknown>;
  // Told of the imported list once the notices are out.
  onImported: (gameId: string, mods: unknown[]) => void;
}

export function useModDownloadEvents({ notify, renewImageNonce, refreshLibrary, onImported }: ModDownloadEventInputs): void {
  const queryClient = useQueryClient();

  useEventSubscription("mod-downloaded", (payload) => {
    const gameId = payload?.gameId ?? "";
    notify("下载完成，正在刷新 MOD 列表...", "success", "mod");
    void (async () => {
      try {
        const mods = await getGameModsDeep(gameId);
        queryClient.setQueryData(modKeys.gameMods(gameId), mods);
        renewImageNonce();
        await Promise.all([refreshLibrary(), queryClient.invalidateQueries({ queryKey: modKeys.modAnalysis(gameId) })]);
        const list = Array.isArray(mods) ? mods : [];
        notify(`新增 MOD 已自动导入，共 ${list.length} 个。`, "success", "mod");
        onImported(gameId, list);
      } catch (error) {
        notify(errorText(error) || "刷新 MOD 列表失败。", "error", "mod");
      }
    })();
  });

  useEventSubscription("mod-download-error", (payload) => {
    if (payload?.message === kDownloadCancelledText) return;
    notify(`下载失败：${payload?.message ?? ""}`, "error", "mod", 3500);
  });
}
