// The browse screen's row of sites: a tab per site with its remove button, then what the row holds at its end
// (the switch between the web page and the native list, the download queue's button).
import type { ReactNode } from "react";
import { Globe, House, LibraryBig } from "lucide-react";
import { IconLabel } from "../../../components/ui/icon-label";
import type { BrowseSite } from "../sites";

export interface BrowseTabsProps {
  sites: BrowseSite[];
  currentId: string;
  onSelect: (site: BrowseSite) => void;
  onRemove: (site: BrowseSite) => void;
  children?: ReactNode;
}

export function BrowseTabs({ sites, currentId, onSelect, onRemove, children }: BrowseTabsProps) {
  return (
    <div className="browse-screen__tabs" role="tablist">
      {sites.map((tab) => (
        <div key={tab.id} className={`browse-tab${tab.id === currentId ? " browse-tab--current" : ""}`}>
          <button type="button" role="tab" aria-selected={tab.id === currentId} className="browse-tab__select" onClick={() => onSelect(tab)}>
            <IconLabel icon={tab.builtin ? House : Globe}>{tab.name}</IconLabel>
          </button>
          <button
            type="button"
            className="browse-tab__remove"
            title={tab.builtin ? "隐藏该内置站点（可在添加网址中恢复）" : "删除该网址"}
            onClick={() => onRemove(tab)}
          >
            −
          </button>
        </div>
      ))}
      {children}
    </div>
  );
}

export function BrowseModeSwitch({ native, onWeb, onNative }: { native: boolean; onWeb: () => void; onNative: () => void }) {
  return (
    <div className="browse-mode-switch" title="模组库：直接调站点官方接口列模组，卡片式下载；网页：内嵌浏览原站">
      <button type="button" aria-pressed={!native} className={native ? "" : "browse-mode-switch--on"} onClick={onWeb}>
        <IconLabel icon={Globe}>网页</IconLabel>
      </button>
      <button type="button" aria-pressed={native} className={native ? "browse-mode-switch--on" : ""} onClick={onNative}>
        <IconLabel icon={LibraryBig}>模组库</IconLabel>
      </button>
    </div>
  );
}
