// Establishing a pure baseline from the configure-game dialog, and restoring it from the mods screen. Both are
// destructive for the folders they cover, so each asks first when a folder lies outside the game folder.
import { useCallback, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { establishPureBaseline, getImportRules, restorePureBaseline, saveImportRules } from "../../client/commands";
import type { GameView } from "../../client/types";
import type { ImportInstallRules } from "../../generated/commands";
import { outsideFoldersText, summariseBaselinePaths, type PathSystem } from "../../lib/baseline-paths";
import { errorText } from "../../lib/error-text";
import { importRulesKey } from "../../lib/import-rules-query";
import type { RootActions } from "../../lib/root-actions";

const messageOf = (answer: unknown) => {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
};

const blank = (value: unknown) => typeof value !== "string" || value.trim() === "";

export function hasGameFolder(game: GameView | null | undefined): boolean {
  if (!game) return false;
  const detected = Array.isArray(game.detectedInstallDirs) ? game.detectedInstallDirs : [];
  return !blank(game.installDir) || detected.some((dir) => !blank(dir));
}

export const kRestoreBaselineText =
  "将先撤销管理器已部署的 MOD，然后强制删除并还原“建立纯净基线”中配置的目录。该范围内的游戏更新、手动改动与残留文件都会被覆盖；请先关闭游戏。";

export function restoreConfirmText(rules: ImportInstallRules | null | undefined, system: PathSystem): string {
  const folders = (rules?.pureBaselineRules ?? []).map((rule) => rule.relativePath ?? "");
  const { outside } = summariseBaselinePaths(folders, system);
  return outside.length > 0 ? `${kRestoreBaselineText}\n\n${outsideFoldersText(outside)}` : kRestoreBaselineText;
}

type Root = Pick<RootActions, "notify" | "ask" | "fullRefresh" | "renewImageNonce">;

export function useRestoreBaseline(root: Root, system: PathSystem) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (game: GameView | null) => {
      const notify = (message: string, tone: "success" | "error" | "info") => root.notify(message, tone, "mod");
      if (!game) return notify("请先选择一个游戏。", "info");
      if (!hasGameFolder(game)) return notify("当前游戏还没有配置游戏根目录，无法恢复纯净化。", "info");
      const rules = await queryClient
        .fetchQuery({
          queryKey: importRulesKey(game.id),
          queryFn: async () => ((await getImportRules(game.id)) ?? null) as ImportInstallRules | null,
          staleTime: 30_000,
          retry: false,
        })
        .catch(() => null);
      root.ask({
        title: "恢复纯净化",
        description: restoreConfirmText(rules, system),
        confirmLabel: "确认恢复",
        danger: true,
        action: async () => {
          setBusy(true);
          try {
            const answer = await restorePureBaseline(game.id);
            root.renewImageNonce();
            await root.fullRefresh();
            // The first line sums the restore up; the lines after it say, folder by folder, what went and what
            // came back, which the user reads in a dialog of its own.
            const message = messageOf(answer);
            const [summary] = message.split("\n");
            notify(summary, "success");
            if (summary !== message)
              root.ask({ title: "恢复纯净化结果", description: message, confirmLabel: "知道了", acknowledgeOnly: true, action: () => {} });
          } catch (error) {
            notify(errorText(error) || "恢复纯净化失败。", "error");
          } finally {
            setBusy(false);
          }
        },
      });
    },
    [root, system, queryClient],
  );
  return { busy, run };
}

// The rules are saved first, so that the baseline is made from what the dialog shows; they stay saved even when
// the configure-game dialog is cancelled afterwards.
export function useEstablishBaseline(root: Pick<RootActions, "notify" | "fullRefresh">) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (gameId: string | null, rules: ImportInstallRules): Promise<boolean> => {
      const notify = (message: string, tone: "success" | "error") => root.notify(message, tone, "workspace");
      if (!gameId) {
        notify("请先保存游戏配置，再建立纯净基线。", "error");
        return false;
      }
      setBusy(true);
      try {
        await saveImportRules(gameId, rules);
        const answer = await establishPureBaseline(gameId);
        queryClient.removeQueries({ queryKey: importRulesKey(gameId) });
        await root.fullRefresh();
        notify(messageOf(answer), "success");
        return true;
      } catch (error) {
        notify(errorText(error) || "建立纯净基线失败。", "error");
        return false;
      } finally {
        setBusy(false);
      }
    },
    [root, queryClient],
  );
  return { busy, run };
}
