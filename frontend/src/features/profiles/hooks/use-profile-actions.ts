// Saving the current mods as a profile, restoring one and deleting one, with the game's current profile kept per
// game (and across starts) by the root.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { deleteModProfile, restoreModProfile, saveModProfile } from "../../../client/commands";
import type { GameView, ModManagerState } from "../../../client/types";
import { useRootActions } from "../../../lib/root-actions";
import { profileKeys, readProfiles, useModProfiles, type ModProfileSummary } from "../api/profile-queries";

// The library's entry belongs to the games feature; a restore puts the answered game record into it.
const kModManagerStateKey = ["desktop", "mod-manager-state"] as const;

const kNoGameText = "当前没有选中的游戏。";

export interface ProfileActionsInputs {
  gameId: string;
  // The game's mods in their current order, prerequisite mods first.
  currentOrder: () => string[];
}

export function useProfileActions({ gameId, currentOrder }: ProfileActionsInputs) {
  const queryClient = useQueryClient();
  const { notify, ask, fullRefresh, perGame, trackModFileWork } = useRootActions();
  const profilesQuery = useModProfiles(gameId);
  const profiles = profilesQuery.data ?? [];
  const currentId = perGame.selectedProfiles.values[gameId] ?? null;
  const [saving, setSaving] = useState(false);
  const [restoring, setRestoring] = useState(false);

  // A current profile that the loaded list no longer holds is forgotten.
  useEffect(() => {
    if (!profilesQuery.isSuccess || currentId === null) return;
    if (!profilesQuery.data.some((profile) => profile.id === currentId)) perGame.selectedProfiles.set(gameId, null);
  }, [profilesQuery.isSuccess, profilesQuery.data, currentId, gameId, perGame.selectedProfiles]);

  const reloadList = useCallback(
    () => queryClient.invalidateQueries({ queryKey: profileKeys.list(gameId) }),
    [queryClient, gameId],
  );

  // Answers whether the dialog may close.
  const save = useCallback(
    async (name: string): Promise<boolean> => {
      if (gameId === "") {
        notify(kNoGameText, "error", "mod");
        return false;
      }
      setSaving(true);
      try {
        const [saved] = readProfiles([await saveModProfile(gameId, name, currentOrder())]);
        if (!saved) throw new Error("profile answer without id");
        perGame.selectedProfiles.set(gameId, saved.id);
        queryClient.setQueryData<ModProfileSummary[]>(profileKeys.list(gameId), (previous = []) => [
          saved,
          ...previous.filter((profile) => profile.id !== saved.id && profile.name.trim() !== saved.name.trim()),
        ]);
        await reloadList();
        await fullRefresh();
        notify(`MOD配置方案已保存：${saved.name}`, "success", "mod");
        return true;
      } catch {
        notify("保存MOD配置方案失败。", "error", "mod");
        return false;
      } finally {
        setSaving(false);
      }
    },
    [gameId, currentOrder, notify, perGame.selectedProfiles, queryClient, reloadList, fullRefresh],
  );

  const restore = useCallback(
    async (profile: ModProfileSummary) => {
      if (gameId === "") {
        notify(kNoGameText, "error", "mod");
        return;
      }
      setRestoring(true);
      try {
        const game = (await trackModFileWork(restoreModProfile(gameId, profile.id))) as GameView;
        queryClient.setQueryData<ModManagerState>(kModManagerStateKey, (state) =>
          state ? { ...state, games: state.games.map((entry) => (entry.id === game.id ? game : entry)) } : state,
        );
        perGame.selectedProfiles.set(gameId, profile.id);
        // The list shows the order the back end now holds, not one the user dragged before.
        perGame.displayOrders.set(gameId, null);
        await fullRefresh();
        notify(`已恢复MOD配置方案：${profile.name}`, "success", "mod");
      } catch {
        notify("恢复MOD配置方案失败。", "error", "mod");
      } finally {
        setRestoring(false);
      }
    },
    [gameId, notify, trackModFileWork, queryClient, perGame.selectedProfiles, perGame.displayOrders, fullRefresh],
  );

  const remove = useCallback(
    async (profile: ModProfileSummary) => {
      if (gameId === "") {
        notify(kNoGameText, "error", "mod");
        return;
      }
      try {
        await deleteModProfile(gameId, profile.id);
        if (currentId === profile.id) perGame.selectedProfiles.set(gameId, null);
        queryClient.setQueryData<ModProfileSummary[]>(profileKeys.list(gameId), (previous = []) =>
          previous.filter((entry) => entry.id !== profile.id),
        );
        await reloadList();
        notify(`已删除配置方案：${profile.name}`, "success", "mod");
      } catch (error) {
        console.error("[deleteModProfile] failed", { profileId: profile.id, profileName: profile.name, error });
        notify("删除配置方案失败。", "error", "mod");
      }
    },
    [gameId, currentId, notify, perGame.selectedProfiles, queryClient, reloadList],
  );

  const requestRestore = useCallback(
    (profile: ModProfileSummary) =>
      ask({
        title: "恢复MOD配置方案",
        description: `将先卸载当前启用的 MOD，清空当前 MOD 目录，再恢复「${profile.name}」。当前未保存的 MOD 文件会被移走。`,
        confirmLabel: "确认恢复",
        danger: true,
        action: () => restore(profile),
      }),
    [ask, restore],
  );

  const requestDelete = useCallback(
    (profile: ModProfileSummary) =>
      ask({
        title: "删除配置方案",
        description: `将永久删除配置方案「${profile.name}」。这个操作不可撤销。`,
        confirmLabel: "确认删除",
        danger: true,
        action: () => remove(profile),
      }),
    [ask, remove],
  );

  const current = profiles.find((profile) => profile.id === currentId) ?? null;
  return { profiles, current, saving, restoring, save, requestRestore, requestDelete };
}

export type ProfileActions = ReturnType<typeof useProfileActions>;
