import iconUrl from "../assets/icon.jpg";
import { SidebarNavGroup } from "../components/ui/sidebar-nav-group";
import { Icon } from "../components/ui/icons";
import { kSections, kSidebarGroups, type SectionKey } from "../lib/sections";

export interface SidebarProps {
  current: SectionKey;
  onSelect: (key: SectionKey) => void;
  onShare: () => void;
  latestModNotice: string | null;
  versionButton?: React.ReactNode;
}

export function Sidebar({ current, onSelect, onShare, latestModNotice, versionButton }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="brand-card" data-brand-card="">
        <img src={iconUrl} alt="" className="brand-card__icon" />
        <div className="brand-card__title">Korvel</div>
      </div>
      {kSidebarGroups.map((group) => (
        <SidebarNavGroup
          key={group}
          title={group}
          items={kSections.filter((section) => section.group === group)}
          current={current}
          onSelect={onSelect}
        />
      ))}
      <div className="sidebar__bottom">
        <button type="button" className="sidebar__share" onClick={onShare}>
          <Icon name="person-plus" />
          <span>分享给好友</span>
          <span aria-hidden="true">→</span>
        </button>
        {versionButton}
        {latestModNotice ? <div className="sidebar__notice">{latestModNotice}</div> : null}
      </div>
    </aside>
  );
}
