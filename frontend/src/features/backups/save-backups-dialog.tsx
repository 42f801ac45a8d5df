// The save backups of the selected game: list, create, restore, delete, prune and open them. Every command ends
// in one notice; the list is read again after each change.
import { useState } from "react";
import "./backups.css";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  createSaveBackup,
  deleteSaveBackup,
  listSaveBackups,
  pruneSaveBackups,
  restoreSaveBackup,
} from "../../client/commands";
import type { GameView } from "../../client/types";
import { formatByteSize } from "../../components/ui/byte-size";
import { PrimaryButton, SecondaryButton } from "../../components/ui/buttons";
import { ModalLayer } from "../../components/ui/modal-layer";
import { MovableModal } from "../../components/ui/movable-modal";
import { errorText } from "../../lib/error-text";
import { keepLatestFor } from "../../lib/per-game-maps";
import { useRootActions } from "../../lib/root-actions";
import { backupEntries, backupTimeText, parseKeepLatest, rankTag, type BackupEntry, type RankTag } from "./backup-model";

export const backupKeys = { list: (gameId: string) => ["desktop", "save-backups", gameId] as const };

const text = (value: unknown) => (typeof value === "string" ? value : "");
const messageOf = (answer: unknown) => text((answer as { message?: unknown } | null)?.message);
const pathOf = (answer: unknown) => text((answer as { path?: unknown } | null)?.path);
const kNoGame = "当前没有选中的游戏。";

// The commands of the dialog, each with its busy flag: create, restore and delete one (the last two asked first),
// and prune to the latest few; the kept count is the game's own setting.
function useSaveBackupCommands(game: GameView | null) {
  const root = useRootActions();
  const queryClient = useQueryClient();
  const gameId = game?.id ?? "";
  const [creating, setCreating] = useState(false);
  const [pruning, setPruning] = useState(false);
  const [restoringPath, setRestoringPath] = useState<string | null>(null);
  const [deletingPath, setDeletingPath] = useState<string | null>(null);
  const [keepText, setKeepText] = useState(() => String(gameId ? keepLatestFor(root.perGame, gameId) : 5));
  const backups = useQuery({
    queryKey: backupKeys.list(gameId),
    queryFn: async () => backupEntries(await listSaveBackups(gameId)),
    enabled: gameId !== "",
    staleTime: 60_000,
    retry: 1,
  });
  const notify = (message: string, tone: "success" | "error" | "info" = "success") => root.notify(message, tone, "backup");
  const relist = () => queryClient.invalidateQueries({ queryKey: backupKeys.list(gameId) });

  const create = async () => {
    if (!game) return notify(kNoGame, "error");
    setCreating(true);
    try {
      const answer = await createSaveBackup(game.id);
      await relist();
      await root.fullRefresh();
      notify(pathOf(answer) ? `备份已生成：${pathOf(answer)}` : messageOf(answer));
    } catch {
      notify("备份失败。", "error");
    } finally {
      setCreating(false);
    }
  };

  const restore = (path: string) =>
    root.ask({
      title: "恢复存档备份",
      description: "恢复后会覆盖当前存档内容，请确认游戏已关闭且接受覆盖。",
      confirmLabel: "确认恢复",
      danger: true,
      action: async () => {
        if (!game) return notify(kNoGame, "error");
        setRestoringPath(path);
        try {
          const answer = await restoreSaveBackup(game.id, path, true);
          notify(pathOf(answer) ? `备份已恢复到：${pathOf(answer)}` : messageOf(answer));
        } catch {
          notify("恢复备份失败。", "error");
        } finally {
          setRestoringPath(null);
        }
      },
    });

  const remove = (path: string) =>
    root.ask({
      title: "删除存档备份",
      description: "删除后无法恢复，确认要删除这份存档备份吗？",
      confirmLabel: "确认删除",
      danger: true,
      action: async () => {
        setDeletingPath(path);
        try {
          const answer = await deleteSaveBackup(path);
          await relist();
          notify(messageOf(answer));
        } catch (error) {
          notify(`删除备份失败：${errorText(error)}`, "error");
        } finally {
          setDeletingPath(null);
        }
      },
    });

  const keep = gameId ? keepLatestFor(root.perGame, gameId) : parseKeepLatest(keepText);
  const prune = () =>
    root.ask({
      title: "清理旧备份",
      description: `将只保留最近 ${keep} 份备份，其余旧备份会被删除。`,
      confirmLabel: "确认清理",
      danger: true,
      action: async () => {
        if (!game) return notify(kNoGame, "error");
        setPruning(true);
        try {
          const answer = await pruneSaveBackups(game.id, keep);
          await relist();
          await root.fullRefresh();
          notify(messageOf(answer));
        } catch {
          notify("清理旧备份失败。", "error");
        } finally {
          setPruning(false);
        }
      },
    });

  const changeKeep = (value: string) => {
    setKeepText(value);
    if (gameId) root.perGame.keepLatest.set(gameId, parseKeepLatest(value));
  };

  return { root, backups, creating, pruning, restoringPath, deletingPath, keepText, changeKeep, create, restore, remove, prune };
}

export function SaveBackupsDialog({ game, onClose }: { game: GameView | null; onClose: () => void }) {
  const commands = useSaveBackupCommands(game);
  const { root, backups, creating, pruning, restoringPath, deletingPath } = commands;
  const entries = backups.data ?? [];
  const savesDir = text(game?.savesDir) || text(game?.detectedSavesDir);
  const entryBusy = restoringPath !== null || deletingPath !== null;

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title={`备份存档 · ${game?.name ?? ""}`} width={760} onClose={onClose}>
        <div className="backups-dialog">
          <section className="backups-dialog__place">
            <h4>当前存档位置</h4>
            <p className="backups-dialog__path">{savesDir || "尚未配置存档位置"}</p>
            <p className="backups-dialog__hint">恢复备份会覆盖当前存档内容，请先关闭游戏。</p>
          </section>
          <section className="backups-dialog__list">
            <div className="backups-dialog__head">
              <h4>已有备份</h4>
              <SecondaryButton label="打开存档位置" onClick={() => void root.openPath(savesDir)} />
            </div>
            {backups.isLoading ? (
              <p>正在读取备份列表...</p>
            ) : entries.length === 0 ? (
              <p>当前还没有备份。</p>
            ) : (
              <ul>
                {entries.map((entry, index) => (
                  <BackupEntryRow
                    key={entry.path}
                    entry={entry}
                    tag={rankTag(index, entries.length)}
                    restoring={restoringPath === entry.path}
                    deleting={deletingPath === entry.path}
                    busy={entryBusy}
                    onOpen={() => void root.openPath(entry.path)}
                    onRestore={() => commands.restore(entry.path)}
                    onDelete={() => commands.remove(entry.path)}
                  />
                ))}
              </ul>
            )}
          </section>
          <section className="backups-dialog__prune">
            <label className="text-field">
              <span className="text-field__label">保留最近备份数</span>
              <input
                value={commands.keepText}
                placeholder="例如 5"
                onChange={(event) => commands.changeKeep(event.target.value)}
              />
            </label>
            <SecondaryButton
              label={pruning ? "清理中..." : "清理旧备份"}
              disabled={pruning || restoringPath !== null}
              onClick={commands.prune}
            />
          </section>
          <div className="mod-form__buttons">
            <SecondaryButton label="关闭" onClick={onClose} />
            <PrimaryButton
              label={creating ? "备份中..." : "立即备份"}
              disabled={creating || restoringPath !== null}
              onClick={() => void commands.create()}
            />
          </div>
        </div>
      </MovableModal>
    </ModalLayer>
  );
}

interface BackupEntryRowProps {
  entry: BackupEntry;
  tag: RankTag;
  restoring: boolean;
  deleting: boolean;
  // Another entry's restore or delete runs.
  busy: boolean;
  onOpen: () => void;
  onRestore: () => void;
  onDelete: () => void;
}

function BackupEntryRow({ entry, tag, restoring, deleting, busy, onOpen, onRestore, onDelete }: BackupEntryRowProps) {
  return (
    <li className="backups-dialog__entry" data-path={entry.path}>
      <div>
        <span className="backups-dialog__name">{entry.fileName}</span>
        <span className={`rank-tag rank-tag--${tag.tone}`}>{tag.label}</span>
        <div className="backups-dialog__meta">
          {formatByteSize(entry.sizeBytes)} / {backupTimeText(entry.modifiedUnix)}
        </div>
      </div>
      <div className="backups-dialog__buttons">
        <SecondaryButton label="打开" onClick={onOpen} />
        <SecondaryButton label={restoring ? "恢复中..." : "恢复"} disabled={busy} onClick={onRestore} />
        <SecondaryButton label={deleting ? "删除中..." : "删除"} disabled={busy} onClick={onDelete} />
      </div>
    </li>
  );
}
