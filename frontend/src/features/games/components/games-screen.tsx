import { EmptyState } from "../../../components/ui/empty-state";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { NoticeRecord } from "../../../lib/notices";
import type { GameView } from "../../../client/types";

export interface GamesScreenProps {
  games: GameView[];
  selectedGameId: string;
  onSelectGame: (id: string) => void;
  // The four newest notices outside the mod list's own.
  notices: NoticeRecord[];
}

export function GamesScreen({ games, selectedGameId, onSelectGame }: GamesScreenProps) {
  return (
    <SectionFrame section="games" title="选择游戏">
      {games.length === 0 ? (
        <EmptyState title="还没有游戏" description="添加游戏后即可在这里选择和管理。" />
      ) : (
        <ul className="game-list">
          {games.map((game) => (
            <li key={game.id}>
              <button
                type="button"
                aria-pressed={game.id === selectedGameId}
                onClick={() => onSelectGame(game.id)}
              >
                {game.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </SectionFrame>
  );
}
