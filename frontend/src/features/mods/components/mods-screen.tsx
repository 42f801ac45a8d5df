// The mods screen: the selected game's mods as one table with the detail panel beside it and the selection bar
// and the action row below.
import { useCallback, useDeferredValue, useMemo, type ReactNode } from "react";
import type { SettingsChanges } from "../../../client/commands";
import type { GameView, ModRecord } from "../../../client/types";
import type { ConflictAlertLevel } from "../../../components/ui/toolbar-button";
import { EmptyState } from "../../../components/ui/empty-state";
import { LoadingCard } from "../../../components/ui/loading-card";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { NoticeRecord } from "../../../lib/notices";
import { useRootActions } from "../../../lib/root-actions";
import { useModActions } from "../actions/use-mod-actions";
import { useGameModsQuery, useModIndexProgress } from "../api/mod-queries";
import { ModDetailPanel, usePickedMod } from "../detail/mod-detail-panel";
import { ModSwitches } from "../switches/mod-switches";
import type { ModControls } from "../hooks/use-mod-controls";
import { currentOrderNames } from "../list/mod-view";
import { moveToPosition } from "../order/load-order";
import { ModList } from "./mod-list";
import "./mods.css";

export interface ModsScreenProps {
  game: GameView | null;
  mods: ModRecord[];
  // The five newest notices outside the settings' own.
  notices: NoticeRecord[];
  // A new value makes the mod pictures load again (after a download or an edit replaced them on disk).
  imageNonce: number;
  // The header's search text.
  search?: string;
  controls: ModControls;
  // The shell setting that translates imported mods' texts for display, and the root's settings update.
  autoLocalize?: boolean;
  updateSettings?: (changes: SettingsChanges) => void;
  settingsBusy?: boolean;
  // The row menu's "翻译此MOD", and the file names of the mods being translated.
  translateMod?: (mod: ModRecord) => void;
  translating?: ReadonlySet<string>;
  // The root's running import and pure-baseline restore, shown on the action row.
  importing?: boolean;
  restoringBaseline?: boolean;
  onRestoreBaseline?: () => void;
  // The conflict button's alert level, owned by the root.
  conflictAlertLevel?: ConflictAlertLevel;
}

const kAutoLocalizeTitle =
  "开启后，导入的英文 MOD 会在本地自动翻译为中文显示。\n完全离线、永久免费，译文仅用于展示，不会修改 MOD 原文件。";

interface AutoLocalizeSwitchProps {
  on: boolean;
  busy: boolean;
  onUpdate: (changes: SettingsChanges) => void;
}

function AutoLocalizeSwitch({ on, busy, onUpdate }: AutoLocalizeSwitchProps) {
  return (
    <span className="mod-auto-localize" title={kAutoLocalizeTitle}>
      全局翻译
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label="全局翻译"
        className={`switch ${on ? "switch--on" : ""}`}
        disabled={busy}
        onClick={() => onUpdate({ autoLocalizeMods: !on })}
      >
        <span className="switch__knob" />
      </button>
    </span>
  );
}

const kNoSelection: readonly string[] = [];

const kNoneTranslating: ReadonlySet<string> = new Set();

export function ModsScreen({
  game,
  mods,
  imageNonce,
  search = "",
  controls,
  autoLocalize = false,
  updateSettings = () => {},
  settingsBusy = false,
  translateMod,
  translating = kNoneTranslating,
  importing = false,
  restoringBaseline = false,
  onRestoreBaseline,
  conflictAlertLevel = "none",
}: ModsScreenProps) {
  const { perGame, showConflicts } = useRootActions();
  const gameId = game?.id ?? "";
  const list = useGameModsQuery(gameId, game !== null);
  const loading = list.data === undefined && list.isFetching;
  const indexing = useModIndexProgress(gameId, loading);
  const gameMods: readonly ModRecord[] = list.data ?? mods;
  const deferredSearch = useDeferredValue(search);
  const displayOrder = perGame.displayOrders.values[gameId] ?? null;
  const selectedNames = perGame.selectedMods.values[gameId] ?? kNoSelection;
  const selected = useMemo(() => new Set(selectedNames), [selectedNames]);
  const busy = useMemo(() => ModSwitches.busyMap(controls.pending, gameId), [controls.pending, gameId]);

  const setSelected = useCallback((next: Set<string>) => perGame.selectedMods.set(gameId, [...next]), [perGame, gameId]);
  const requestSwitch = useCallback((mod: ModRecord) => controls.requestSwitch(game, mod), [controls, game]);
  const applyOrder = useCallback((order: string[]) => controls.applyOrder(gameId, order), [controls, gameId]);
  // The row menu's "移动排序至…" (its form checks the number first).
  const moveTo = useCallback(
    (fileName: string, position: number) => {
      const next = moveToPosition(currentOrderNames(gameMods, displayOrder), fileName, position);
      if (next) applyOrder(next);
    },
    [gameMods, displayOrder, applyOrder],
  );
  // Rows keep their places while the list reloads after an action.
  const fixDisplayOrder = useCallback(
    () => perGame.displayOrders.set(gameId, currentOrderNames(gameMods, displayOrder)),
    [perGame, gameId, gameMods, displayOrder],
  );
  const picking = usePickedMod(gameMods);
  const actions = useModActions({
    game,
    mods: gameMods,
    selected,
    onSelectedChange: setSelected,
    pickedId: picking.pickedId,
    pick: picking.pick,
    fixDisplayOrder,
    requestSwitch,
    moveToPosition: moveTo,
    translateMod,
    isTranslating: (fileName) => translating.has(fileName),
    openConflictsView: showConflicts,
    importing,
    restoringBaseline,
    restoreBaseline: onRestoreBaseline,
    alertLevel: conflictAlertLevel,
  });

  let body: ReactNode;
  if (!game) {
    body = <EmptyState title="未选择游戏" description="请先在选择游戏页面添加或选择一个游戏。" />;
  } else if (loading) {
    const detail = indexing ? `已索引 ${indexing.indexed}/${indexing.total} 个 MOD` : undefined;
    body = <LoadingCard title="正在读取 MOD 列表..." subtitle={game.name} detail={detail} />;
  } else {
    body = (
      <>
        <div className="mods-layout">
          <div className="mods-layout__table">
            <ModList
              gameId={gameId}
              mods={gameMods}
              displayOrder={displayOrder}
              search={deferredSearch}
              busy={busy}
              selected={selected}
              onSelectedChange={setSelected}
              onRequestSwitch={requestSwitch}
              onApplyOrder={applyOrder}
              locked={actions.controlsLocked}
              renderRowMenu={actions.renderRowMenu}
              onRowContextMenu={actions.openRowMenu}
              onOpenDetail={(mod) => picking.pick(String(mod.id))}
              onPreview={(mod) => picking.preview(String(mod.id))}
              translating={translating}
              headerEnd={<AutoLocalizeSwitch on={autoLocalize} busy={settingsBusy} onUpdate={updateSettings} />}
            />
          </div>
          <aside className="mods-layout__detail">
            <ModDetailPanel
              gameId={gameId}
              mods={gameMods}
              picked={picking.picked}
              previewId={picking.previewId}
              imageNonce={imageNonce}
              active
              isTranslating={(fileName: string) => translating.has(fileName)}
            />
          </aside>
        </div>
        <div className="mods-layout__bottom">
          {actions.selectionBar}
          {actions.actionRow}
        </div>
      </>
    );
  }

  return (
    <SectionFrame section="mods" title="Korvel" subtitle={game ? game.name : "未选择游戏"}>
      {body}
      {actions.rowMenu}
      {actions.dialogs}
    </SectionFrame>
  );
}
