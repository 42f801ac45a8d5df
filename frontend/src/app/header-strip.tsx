// The strip above every section but home and browse: where the page runs, its version and the refresh action.
import { Icon } from "../components/ui/icons";
import { ToolbarButton } from "../components/ui/toolbar-button";
import { sectionLabel, type SectionKey } from "./sections";

export interface HeaderStripProps {
  section: SectionKey;
  gameName: string;
  runtimeLabel: string;
  versionLabel: string;
  os: string;
  refreshBusy: boolean;
  onRefresh: () => void;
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
