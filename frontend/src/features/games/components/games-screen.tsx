// The games of the workspace as cards: launch, configure, open the mods, remove; a last card adds games.
import type { KeyboardEvent, MouseEvent } from "react";
import { useMemo, useState } from "react";
import { resolveBackendBaseUrl } from "../../../client/content-backend";
import { localFileAddress } from "../../../client/core";
import { EmptyState } from "../../../components/ui/empty-state";
import { SectionFrame } from "../../../components/ui/section-frame";
import type { NoticeRecord } from "../../../lib/notices";
import { useRootActions } from "../../../lib/root-actions";
import { useCatalog } from "../api/game-queries";
import { cardLook, listedLocalGames, str, type LocalGame } from "../catalog/catalog";
import { useGameActions } from "../hooks/use-game-actions";
import "./games.css";

export interface GamesScreenProps {
  games: LocalGame[];
  selectedGameId: string;
  onSelectGame: (id: string) => void;
  // The four newest notices outside the mod list's own.
  notices: NoticeRecord[];
}

export function coverAddress(game: LocalGame): string | null {
  const url = str(game.coverImageUrl);
  if (/^https?:\/\//i.test(url)) return url;
  return localFileAddress(url || str(game.coverImagePath));
}

function CoverImage({ src }: { src: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) return null;
  return <img className="game-card__cover" src={src} alt="" onError={() => setFailed(src)} />;
}

const stop = (handler: () => void) => (event: MouseEvent) => {
  event.stopPropagation();
  handler();
};

function GameCard(props: {
  game: LocalGame;
  selected: boolean;
  launching: boolean;
  onOpen: () => void;
  onLaunch: () => void;
  onConfigure: () => void;
  onRemove: () => void;
}) {
  const { game } = props;
  const look = cardLook(game);
  const onKey = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      props.onOpen();
    }
  };
  return (
    <li
      className={`game-card ${props.selected ? "game-card--selected" : ""}`}
      data-game-id={game.id}
      role="button"
      tabIndex={0}
      onClick={props.onOpen}
      onKeyDown={onKey}
    >
      <div className="game-card__media" style={{ background: look.cover }}>
        <span className="game-card__badge">{look.badge}</span>
        <CoverImage src={coverAddress(game)} />
        <div className="game-card__chips">
          <span className="chip">{game.sourceKind === "legacy-sync" ? "同步游戏" : "本地游戏"}</span>
          <span className="chip">{game.status === "ready" ? "已配置" : "待配置"}</span>
        </div>
        <button
          type="button"
          className="game-card__remove"
          title="从工作区移除"
          aria-label={`从工作区移除 ${game.name}`}
          onClick={stop(props.onRemove)}
        >
          ×
        </button>
      </div>
      <div className="game-card__body">
        <div className="game-card__subtitle">{props.selected ? "当前工作区" : "游戏工作区"}</div>
        <div className="game-card__name">{game.name}</div>
        <p className="game-card__description">{str(game.description) || "暂无游戏描述。"}</p>
        <div className="game-card__buttons">
          <button type="button" className="button button--primary" disabled={props.launching} onClick={stop(props.onLaunch)}>
            {props.launching ? "启动中..." : "启动游戏"}
          </button>
          <button type="button" className="button button--secondary" onClick={stop(props.onConfigure)}>
            游戏配置
          </button>
          <button type="button" className="button button--secondary" onClick={stop(props.onOpen)}>
            MOD管理
          </button>
        </div>
      </div>
    </li>
  );
}

export function GamesScreen({ games, selectedGameId, onSelectGame }: GamesScreenProps) {
  const actions = useRootActions();
  const base = useMemo(() => resolveBackendBaseUrl(), []);
  const catalog = useCatalog(base);
  const listed = useMemo(() => listedLocalGames(games, catalog.entries), [games, catalog.entries]);
  const { launchingId, launch, remove } = useGameActions();
  const openFilter = () => actions.openDialog("game-display-filter");
  const openMods = (id: string) => {
    onSelectGame(id);
    actions.navigate("mods");
  };

  return (
    <SectionFrame section="games" title="选择游戏">
      {listed.length === 0 ? (
        <EmptyState
          title="暂无游戏显示"
          description="从推荐列表选择游戏，或者手动添加其他本地游戏。"
          action={
            <button type="button" className="button button--primary" onClick={openFilter}>
              选择游戏
            </button>
          }
        />
      ) : (
        <ul className="game-grid">
          {listed.map((game) => (
            <GameCard
              key={game.id}
              game={game}
              selected={game.id === selectedGameId}
              launching={launchingId === game.id}
              onOpen={() => openMods(game.id)}
              onLaunch={() => void launch(game)}
              onConfigure={() => actions.openDialog("catalog-game-config", { gameId: game.id })}
              onRemove={() => remove(game)}
            />
          ))}
          <li className="game-card game-card--add">
            <button type="button" className="game-card__add" onClick={openFilter}>
              <span className="game-card__add-kicker">新建工作区</span>
              <span className="game-card__name">添加本地游戏</span>
              <span className="game-card__description">手动配置未在推荐列表中的本地游戏</span>
            </button>
          </li>
        </ul>
      )}
    </SectionFrame>
  );
}
