// The browse screen's web-mode toolbar: history, the shown address, the Nexus domain's state and reload.
import type { ReactNode } from "react";
import { MapPin } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";
import type { NexusMatch } from "../sites";

export interface BrowseToolbarProps {
  inShell: boolean;
  address: string;
  domainStatus: ReactNode;
  onBack: () => void;
  onForward: () => void;
  onReload: () => void;
}

export function BrowseToolbar({ inShell, address, domainStatus, onBack, onForward, onReload }: BrowseToolbarProps) {
  return (
    <div className="browse-toolbar">
      <button type="button" disabled={!inShell} title={inShell ? "后退" : "后退（仅桌面端内嵌浏览器）"} onClick={onBack}>
        ◀
      </button>
      <button type="button" disabled={!inShell} title={inShell ? "前进" : "前进（仅桌面端内嵌浏览器）"} onClick={onForward}>
        ▶
      </button>
      <span className="browse-toolbar__address" title={address}>
        <IconLabel icon={MapPin}>{address}</IconLabel>
      </span>
      {domainStatus}
      <button type="button" title="重新加载" onClick={onReload}>
        ↻ 刷新
      </button>
    </div>
  );
}

// Where the matching of the game's Nexus domain stands: matched, failed (with a retry) or under way.
export function NexusDomainStatus({ matched, failed, onRetry }: { matched: NexusMatch | null; failed: boolean; onRetry: () => void }) {
  if (matched) return <span className="browse-toolbar__domain">已匹配 N网分区：{matched.name}</span>;
  if (failed) {
    return (
      <button type="button" className="browse-toolbar__retry" title="重新按游戏名匹配 N网分区" onClick={onRetry}>
        分区匹配失败，点击重试
      </button>
    );
  }
  return <span className="browse-toolbar__domain">正在智能匹配 N网分区…</span>;
}
