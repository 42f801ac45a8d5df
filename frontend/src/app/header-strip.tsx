// The strip above the games, library, settings and community screens (the mods screen has its own control
// strip; home and browse have none).
import { Icon } from "../components/ui/icons";
import { ToolbarButton } from "../components/ui/toolbar-button";
import type { SectionKey } from "../lib/sections";

export interface HeaderStripProps {
  section: SectionKey;
  runtimeLabel: string;
  versionLabel: string;
  os: string;
  refreshBusy: boolean;
  onRefresh: () => void;
  onAddGame: () => void;
  // The content backend's game set-up tutorial, when it gives one.
  tutorialUrl: string | null;
  onOpenTutorial: (url: string) => void;
  communityUrl: string;
}

function Title({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <div className="header-strip__heading">
      <div className="header-strip__title">{title}</div>
      {subtitle ? <div className="header-strip__subtitle">{subtitle}</div> : null}
    </div>
  );
}

function GamesHeader(props: HeaderStripProps) {
  return (
    <>
      <ToolbarButton icon={<Icon name="import" />} label="添加游戏" onClick={props.onAddGame} />
      {props.tutorialUrl ? (
        <ToolbarButton
          icon={<Icon name="book" />}
          label="游戏设置教程"
          title="打开游戏设置教程"
          subtle
          onClick={() => props.onOpenTutorial(props.tutorialUrl!)}
        />
      ) : (
        <ToolbarButton icon={<Icon name="book" />} label="教程未配置" title="请先在 Web 后台配置游戏设置教程地址" subtle disabled />
      )}
      <button type="button" className="visually-hidden" disabled={props.refreshBusy} onClick={props.onRefresh}>
        刷新游戏状态
      </button>
    </>
  );
}

function RefreshButton(props: HeaderStripProps) {
  return (
    <ToolbarButton
      icon={<Icon name="refresh" />}
      label={props.refreshBusy ? "刷新中..." : "刷新"}
      subtle
      loading={props.refreshBusy}
      onClick={props.onRefresh}
    />
  );
}

export function HeaderStrip(props: HeaderStripProps) {
  let content;
  switch (props.section) {
    case "games":
      content = <GamesHeader {...props} />;
      break;
    case "settings":
      content = (
        <>
          <Title title="设置" subtitle="桌面设置与外观。" />
          <span className="header-strip__chip">
            {props.runtimeLabel} <span>{props.versionLabel}</span>
          </span>
          <span className="header-strip__chip">
            系统 <span>{props.os}</span>
          </span>
          <RefreshButton {...props} />
        </>
      );
      break;
    case "community":
      content = (
        <>
          <Title title="mod/游戏问题" />
          {props.communityUrl ? (
            <a className="header-strip__link" href={props.communityUrl} target="_blank" rel="noopener noreferrer">
              新窗口打开
            </a>
          ) : null}
          <RefreshButton {...props} />
        </>
      );
      break;
    default:
      content = (
        <>
          <Title title="资源库" />
          <RefreshButton {...props} />
        </>
      );
  }
  return (
    <div className="header-strip" data-testid="header-strip" data-section={props.section}>
      {content}
    </div>
  );
}
