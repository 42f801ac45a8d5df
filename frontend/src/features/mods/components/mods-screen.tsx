import { EmptyState } from "../../../components/ui/empty-state";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { NoticeRecord } from "../../../lib/notices";
import type { GameView, ModRecord } from "../../../client/types";

export interface ModsScreenProps {
  game: GameView | null;
  mods: ModRecord[];
  // The five newest notices outside the settings' own.
  notices: NoticeRecord[];
  // A new value makes the mod pictures load again (after a download or an edit replaced them on disk).
  imageNonce: number;
}

export function ModsScreen({ game, mods }: ModsScreenProps) {
  return (
    <SectionFrame section="mods" title="Korvel" subtitle={game ? game.name : "未选择游戏"}>
      {!game ? (
        <EmptyState title="未选择游戏" description="先在「选择游戏」中添加或选择一个游戏。" />
      ) : mods.length === 0 ? (
        <EmptyState title="还没有 MOD" description="导入 MOD 后会显示在这里。" />
      ) : (
        <ul className="mod-list">
          {mods.map((mod) => (
            <li key={mod.fileName}>{String(mod.name ?? mod.fileName)}</li>
          ))}
        </ul>
      )}
    </SectionFrame>
  );
}
