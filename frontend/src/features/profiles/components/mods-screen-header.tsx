// The control strip above the mods screen: the game, saving and restoring profiles, the search text, the
// refresh and, at its right end, the offline translation status.
import { useState, type ReactNode } from "react";
import type { GameView, ModRecord } from "../../../client/types";
import { SearchField } from "../../../components/ui/buttons";
import { Icon } from "../../../components/ui/icons";
import { ToolbarButton } from "../../../components/ui/toolbar-button";
import type { ModProfileSummary } from "../api/profile-queries";
import { useProfileActions, type ProfileActions } from "../hooks/use-profile-actions";
import { Popover, usePopover } from "./popover";
import { SaveProfileDialog } from "./save-profile-dialog";
import "./profiles.css";

export interface ModsScreenHeaderProps {
  games: GameView[];
  selectedGame: GameView | null;
  onSelectGame: (id: string) => void;
  onAddGame: () => void;
  // The selected game's mods, and their current order (prerequisite mods first) for a saved profile.
  mods: ModRecord[];
  currentOrder: () => string[];
  search: string;
  onSearchChange: (text: string) => void;
  refreshBusy: boolean;
  onRefresh: () => void;
  status?: ReactNode;
}

export function ModsScreenHeader(props: ModsScreenHeaderProps) {
  const gameId = props.selectedGame?.id ?? "";
  const profiles = useProfileActions({ gameId, currentOrder: props.currentOrder });
  const [naming, setNaming] = useState(false);

  return (
    <div className="header-strip mods-header" data-testid="mods-header">
      <GameSelector
        games={props.games}
        selectedGame={props.selectedGame}
        onSelectGame={props.onSelectGame}
        onAddGame={props.onAddGame}
      />
      <ToolbarButton
        icon={<Icon name="save" />}
        label={profiles.saving ? "保存中..." : "保存配置"}
        disabled={profiles.saving}
        subtle
        onClick={() => setNaming(true)}
      />
      <ProfileSelector profiles={profiles} />
      <div className="mods-header__search">
        <SearchField value={props.search} onChange={props.onSearchChange} placeholder="搜索MOD..." />
      </div>
      <ToolbarButton
        icon={<Icon name="refresh" />}
        label={props.refreshBusy ? "刷新中..." : "刷新"}
        title="刷新MOD列表"
        subtle
        loading={props.refreshBusy}
        onClick={props.onRefresh}
      />
      <div className="mods-header__status">{props.status}</div>
      {naming ? (
        <SaveProfileDialog
          gameName={props.selectedGame?.name ?? ""}
          modCount={props.mods.length}
          enabledCount={props.mods.filter((mod) => mod.enabled === true).length}
          busy={profiles.saving}
          onSave={(name) =>
            void profiles.save(name).then((done) => {
              if (done) setNaming(false);
            })
          }
          onClose={() => setNaming(false)}
        />
      ) : null}
    </div>
  );
}

interface GameSelectorProps {
  games: GameView[];
  selectedGame: GameView | null;
  onSelectGame: (id: string) => void;
  onAddGame: () => void;
}

export function GameSelector({ games, selectedGame, onSelectGame, onAddGame }: GameSelectorProps) {
  const popover = usePopover();
  if (games.length === 0) {
    return (
      <button type="button" className="game-selector game-selector--empty" onClick={onAddGame}>
        <span>工作区为空</span>
        <span className="game-selector__add">添加</span>
      </button>
    );
  }
  return (
    <>
      <button ref={popover.anchor} type="button" className="game-selector" onClick={popover.toggle}>
        <span className="game-selector__name">{selectedGame?.name ?? "未选择游戏"}</span>
        <span aria-hidden="true">▼</span>
      </button>
      {popover.open ? (
        <Popover anchor={popover.anchor} onClose={popover.close} className="game-selector__list">
          {games.map((game) => (
            <button
              key={game.id}
              type="button"
              role="option"
              aria-selected={game.id === selectedGame?.id}
              className="popover__item"
              onClick={() => {
                onSelectGame(game.id);
                popover.close();
              }}
            >
              <span className="popover__label">{game.name}</span>
              {game.id === selectedGame?.id ? <span className="popover__badge">当前</span> : null}
            </button>
          ))}
          <button
            type="button"
            className="popover__item popover__item--add"
            onClick={() => {
              popover.close();
              onAddGame();
            }}
          >
            <span aria-hidden="true">+</span> 添加游戏
          </button>
        </Popover>
      ) : null}
    </>
  );
}

function selectorLabel({ restoring, current, profiles }: ProfileActions): string {
  if (restoring) return "恢复中...";
  if (current) return current.name;
  return profiles.length > 0 ? "选择配置..." : "暂无配置";
}

function ProfileSelector({ profiles }: { profiles: ProfileActions }) {
  const popover = usePopover();
  const pick = (action: (profile: ModProfileSummary) => void, profile: ModProfileSummary) => {
    popover.close();
    action(profile);
  };
  return (
    <>
      <button
        ref={popover.anchor}
        type="button"
        className="profile-selector"
        disabled={profiles.restoring || profiles.profiles.length === 0}
        onClick={popover.toggle}
      >
        {selectorLabel(profiles)}
      </button>
      {popover.open ? (
        <Popover anchor={popover.anchor} onClose={popover.close} width={300} className="profile-selector__list">
          {profiles.profiles.map((profile) => (
            <div key={profile.id} className="popover__item profile-selector__item">
              <button
                type="button"
                role="option"
                aria-selected={profile.id === profiles.current?.id}
                className="profile-selector__pick"
                onClick={() => pick(profiles.requestRestore, profile)}
              >
                <span className="popover__label">{profile.name}</span>
                {profile.id === profiles.current?.id ? <span className="popover__badge">当前</span> : null}
                <span className="profile-selector__counts">
                  {profile.modCount} 个 MOD / 启用 {profile.enabledCount} 个
                </span>
              </button>
              <button
                type="button"
                className="profile-selector__delete"
                title="删除此方案"
                aria-label="删除此方案"
                onClick={() => pick(profiles.requestDelete, profile)}
              >
                ×
              </button>
            </div>
          ))}
        </Popover>
      ) : null}
    </>
  );
}
