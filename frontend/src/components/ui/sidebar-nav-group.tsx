import { Icon, type IconName } from "./icons";

export interface SidebarNavItem<K extends string> {
  key: K;
  label: string;
}

export interface SidebarNavGroupProps<K extends string> {
  title: string;
  items: readonly SidebarNavItem<K>[];
  current: K;
  onSelect: (key: K) => void;
}

export function SidebarNavGroup<K extends string>({ title, items, current, onSelect }: SidebarNavGroupProps<K>) {
  return (
    <nav className="nav-group">
      <div className="nav-group__heading">
        <span>{title}</span>
        <span className="nav-group__count" aria-label={`共 ${items.length} 项`}>
          {String(items.length).padStart(2, "0")}
        </span>
      </div>
      {items.map((item) => {
        const active = item.key === current;
        return (
          <button
            key={item.key}
            type="button"
            className={`nav-item nav-item--${item.key} ${active ? "nav-item--current" : ""}`}
            aria-current={active ? "page" : undefined}
            data-section={item.key}
            onClick={() => onSelect(item.key)}
          >
            <span className="nav-item__chip">
              <Icon name={item.key as IconName} />
            </span>
            <span className="nav-item__label">{item.label}</span>
            {active ? <span className="nav-item__current">当前页面</span> : null}
          </button>
        );
      })}
    </nav>
  );
}
