// Launching and removing a game, as the game cards and the mods screen ask for them.
import { useState } from "react";
import { launchGame, removeUserGame } from "../../../client/commands";
import { useRootActions } from "../../../lib/root-actions";
import type { LocalGame } from "../catalog/catalog";

// The back end's reasons are not shown for these two failures; a failure raised in the page keeps its message.
const fixedText = (error: unknown, text: string) => (error instanceof Error && error.message) || text;

export function removalRequest(game: LocalGame) {
  return game.sourceKind === "legacy-sync"
    ? {
        title: "移除同步游戏",
        description: `将把 "${game.name}" 从工作区移除，并删除对应的同步配置；不会删除游戏文件本身。`,
      }
    : { title: "从工作区移除游戏", description: `将把 "${game.name}" 从工作区移除（不会删除游戏文件本身）。` };
}

export function useGameActions() {
  const actions = useRootActions();
  const [launchingId, setLaunchingId] = useState<string | null>(null);

  const launch = async (game: LocalGame) => {
    actions.selectGame(game.id);
    setLaunchingId(game.id);
    try {
      const answer = await launchGame(game.id);
      actions.notify(
        answer?.launched === true ? `已启动：${String(answer.executablePath ?? "")}` : "启动命令已发送。",
        "success",
        "game",
      );
    } catch (error) {
      actions.notify(fixedText(error, "启动游戏失败。"), "error", "game");
    } finally {
      setLaunchingId(null);
    }
  };

  const remove = (game: LocalGame) => {
    actions.ask({
      ...removalRequest(game),
      confirmLabel: "移除",
      danger: true,
      action: async () => {
        try {
          const answer = await removeUserGame(game.id);
          await actions.fullRefresh();
          actions.notify(typeof answer?.message === "string" ? answer.message : "", "success", "workspace");
        } catch (error) {
          actions.notify(fixedText(error, "移除游戏失败。"), "error", "workspace");
        }
      },
    });
  };

  return { launchingId, launch, remove };
}
