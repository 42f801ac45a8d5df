import { useState } from "react";
import { EmptyState } from "../../../components/ui/empty-state";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { NoticeRecord } from "../../../lib/notices";
import type { GameView, ModRecord } from "../../../client/types";
import { useModActions } from "../actions/use-mod-actions";
import { ModDetailPanel, usePickedMod } from "../detail/mod-detail-panel";

export interface ModsScreenProps {
  game: GameView | null;
  mods: ModRecord[];
  // The five newest notices outside the settings' own.
  notices: NoticeRecord[];
  // A new value makes the mod pictures load again (after a download or an edit replaced them on disk).
  imageNonce: number;
}

export function ModsScreen({ game, mods, imageNonce }: ModsScreenProps) {
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const picking = usePickedMod(mods);
  const actions = useModActions({
    game,
    mods,
    selected,
    onSelectedChange: setSelected,
    pickedId: picking.pickedId,
    pick: picking.pick,
  });
  return (
    <SectionFrame section="mods" title="Korvel" subtitle={game ? game.name : "未选择游戏"}>
      {!game ? (
        <EmptyState title="未选择游戏" description="先在「选择游戏」中添加或选择一个游戏。" />
      ) : mods.length === 0 ? (
        <EmptyState title="还没有 MOD" description="导入 MOD 后会显示在这里。" />
      ) : (
        <div className="mods-screen__body">
          <ul className="mod-list">
            {mods.map((mod) => (
              <li
                key={mod.fileName}
                onPointerDown={(event) => event.button === 0 && picking.preview(String(mod.id))}
                onClick={() => picking.pick(String(mod.id))}
                onContextMenu={(event) => {
                  event.preventDefault();
                  actions.openRowMenu(mod, event.clientX, event.clientY);
                }}
              >
                {String(mod.name ?? mod.fileName)}
                {actions.renderRowMenu(mod)}
              </li>
            ))}
          </ul>
          <ModDetailPanel
            gameId={game.id}
            mods={mods}
            picked={picking.picked}
            previewId={picking.previewId}
            imageNonce={imageNonce}
            active
          />
        </div>
      )}
      {game ? actions.selectionBar : null}
      {game ? actions.actionRow : null}
      {actions.rowMenu}
      {actions.dialogs}
    </SectionFrame>
  );
}
