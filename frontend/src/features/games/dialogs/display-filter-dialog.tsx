// The game display filter: the catalogue's recommended games as tiles; confirming adds the selected ones that are
// not in the workspace yet. It never removes a game.
import type { KeyboardEvent } from "react";
import { useState } from "react";
import { addUserGame } from "../../../client/commands";
import { PrimaryButton, SearchField, SecondaryButton } from "../../../components/ui/buttons";
import { ModalLayer } from "../../../components/ui/modal-layer";
import { MovableModal } from "../../../components/ui/movable-modal";
import { errorText } from "../../../lib/error-text";
import { useRootActions } from "../../../lib/root-actions";
import type { DialogTarget } from "../../../lib/dialog-kinds";
import { useCatalog, useLocalGames } from "../api/game-queries";
import { additionKey, localGameOf, type RecommendedGame } from "../catalog/catalog";
import "../components/games.css";

export interface DisplayFilterDialogProps {
  backendBase: string;
  onClose: () => void;
  onConfigure: (target: DialogTarget) => void;
}

export function matchesQuery(entry: RecommendedGame, query: string): boolean {
  const needle = query.trim().toLowerCase();
  return [entry.name, entry.launcherHint, entry.description].join(" ").toLowerCase().includes(needle);
}

function addRecord(entry: RecommendedGame) {
  return {
    name: entry.name,
    launcherHint: entry.launcherHint,
    launchLevel: entry.launchLevel ?? 0,
    modStorageKey: entry.modStorageKey,
    executableHint: entry.executableHint,
    defaultModPath: entry.defaultModPath,
    defaultSavePath: entry.defaultSavePath,
    importRules: entry.importRules as never,
    description: entry.description ?? "",
    notes: entry.notes,
    gamePath: null,
    installDir: null,
    modsDir: null,
    savesDir: null,
    coverImagePath: entry.coverImageUrl,
  };
}

class AddFailure extends Error {}

function Tile(props: { entry: RecommendedGame; selected: boolean; onToggle: () => void; onEdit: () => void }) {
  const { entry } = props;
  const onKey = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      props.onToggle();
    }
  };
  return (
    <div
      className={`game-tile ${props.selected ? "game-tile--selected" : ""}`}
      role="checkbox"
      aria-checked={props.selected}
      aria-label={entry.name}
      tabIndex={0}
      onClick={props.onToggle}
      onKeyDown={onKey}
    >
      {props.selected ? (
        <span className="game-tile__check" aria-label="已选择">
          ✓
        </span>
      ) : null}
      <button
        type="button"
        className="game-tile__edit"
        title="编辑本地配置"
        onClick={(event) => {
          event.stopPropagation();
          props.onEdit();
        }}
      >
        ⚙
      </button>
      <div className="game-tile__media" style={{ background: entry.cover }}>
        {entry.coverImageUrl ? <img src={entry.coverImageUrl} alt="" /> : <span>{entry.badge}</span>}
      </div>
      <div className="game-tile__text">
        <strong>{entry.name}</strong>
        <span>{entry.launcherHint || "本地游戏"}</span>
      </div>
    </div>
  );
}

export function DisplayFilterDialog({ backendBase, onClose, onConfigure }: DisplayFilterDialogProps) {
  const actions = useRootActions();
  const catalog = useCatalog(backendBase);
  const games = useLocalGames();
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);
  const localIds = actions.perGame.catalogLocalIds;
  const initial = new Set(
    catalog.entries.filter((entry) => localGameOf(entry, games, localIds.values)).map((entry) => entry.id),
  );
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  // Until the user changes it the selection follows the list as it arrives.
  const selection = chosen ?? initial;
  const shown = catalog.entries.filter((entry) => matchesQuery(entry, query));
  const allSelected = catalog.entries.length > 0 && catalog.entries.every((entry) => selection.has(entry.id));
  const locked = busy || catalog.loading;

  const toggle = (id: string) => {
    const next = new Set(selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setChosen(next);
  };

  const confirm = async () => {
    setBusy(true);
    try {
      const pending = catalog.entries.filter(
        (entry) => selection.has(entry.id) && !localGameOf(entry, games, localIds.values),
      );
      const added: { id: string; key: string }[] = [];
      for (const entry of pending) {
        try {
          const game = await addUserGame(addRecord(entry));
          added.push({
            id: game.id,
            key: additionKey({
              modStorageKey: game.modStorageKey as string | null,
              launcherHint: game.launcherHint as string | null,
              name: game.name,
            }),
          });
        } catch (error) {
          throw new AddFailure(`添加推荐游戏“${entry.name}”失败：${errorText(error) || "未知错误"}`);
        }
      }
      for (const entry of pending) {
        const match = added.find((game) => game.key === additionKey(entry));
        if (match) localIds.set(entry.id, match.id);
      }
      await actions.fullRefresh();
      if (added[0]) actions.selectGame(added[0].id);
      onClose();
      if (added.length > 0) actions.notify(`已加入 ${added.length} 个游戏。`, "success", "workspace");
      else actions.notify("游戏显示已更新。", "info", "workspace");
    } catch (error) {
      actions.notify(errorText(error) || "更新游戏显示失败。", "error", "workspace");
    } finally {
      setBusy(false);
    }
  };

  const status = catalog.loading
    ? "正在从后台加载游戏列表..."
    : catalog.failed
      ? "后台游戏列表加载失败，请检查后台服务。"
      : "没有找到可显示的游戏。";

  return (
    <ModalLayer onClose={onClose}>
      <MovableModal title="游戏显示筛选" width={900} onClose={onClose}>
        <div className="game-filter__head">
          <SearchField value={query} onChange={setQuery} placeholder="搜索游戏..." />
          <span>
            已选择 {selection.size} 个游戏 / 共 {catalog.entries.length} 个
          </span>
          <label>
            <input
              type="checkbox"
              checked={allSelected}
              onChange={() => setChosen(allSelected ? new Set() : new Set(catalog.entries.map((entry) => entry.id)))}
            />
            全选
          </label>
        </div>
        {shown.length === 0 ? (
          <div className="game-filter__status">{status}</div>
        ) : (
          <div className="game-tiles">
            {shown.map((entry) => (
              <Tile
                key={entry.id}
                entry={entry}
                selected={selection.has(entry.id)}
                onToggle={() => toggle(entry.id)}
                onEdit={() => onConfigure({ entryId: entry.id })}
              />
            ))}
          </div>
        )}
        <div className="game-dialog__footer">
          <SecondaryButton label="取消" disabled={locked} onClick={onClose} />
          <PrimaryButton label={busy ? "确认中..." : "确认"} disabled={locked} onClick={() => void confirm()} />
        </div>
      </MovableModal>
    </ModalLayer>
  );
}
