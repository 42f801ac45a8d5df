// The strip above every section but home and browse: where the page runs, its version and the refresh action.
import { Icon } from "../components/ui/icons";
import { ToolbarButton } from "../components/ui/toolbar-button";
import { sectionLabel, type SectionKey } from "../lib/sections";

export interface HeaderStripProps {
  section: SectionKey;
  gameName: string;
  runtimeLabel: string;
  versionLabel: string;
  os: string;
  refreshBusy: boolean;
  onRefresh: () => void;
  // The content backend's game set-up tutorial, when it gives one.
  tutorialUrl: string | null;
  onOpenTutorial: (url: string) => void;
}

export function HeaderStrip(props: HeaderStripProps) {
  return (
    <div className="header-strip" data-testid="header-strip">
      <div className="header-strip__title">{sectionLabel(props.section)}</div>
      <div className="header-strip__game">{props.gameName}</div>
      <div className="header-strip__meta">
        <span className="header-strip__runtime">{props.runtimeLabel}</span>
        <span>{props.versionLabel}</span>
        <span>{props.os}</span>
      </div>
      {props.section === "games" ? (
        props.tutorialUrl ? (
          <ToolbarButton
            icon={<Icon name="book" />}
            label="游戏设置教程"
            title="打开游戏设置教程"
            subtle
            onClick={() => props.onOpenTutorial(props.tutorialUrl!)}
          />
        ) : (
          <ToolbarButton icon={<Icon name="book" />} label="教程未配置" title="请先在 Web 后台配置游戏设置教程地址" subtle disabled />
        )
      ) : null}
      <ToolbarButton
        icon={<Icon name="refresh" />}
        label="刷新"
        subtle
        loading={props.refreshBusy}
        onClick={props.onRefresh}
      />
    </div>
  );
}
