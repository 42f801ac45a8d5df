// The page's seven screens. The current one follows the address path alone, so a reload keeps it.

export const kSections = [
  { key: "home", path: "/", group: "工作区", label: "首页" },
  { key: "games", path: "/games", group: "工作区", label: "选择游戏" },
  { key: "library", path: "/library", group: "工作区", label: "资源库" },
  { key: "mods", path: "/mods", group: "工具", label: "Korvel" },
  { key: "browse-mods", path: "/browse-mods", group: "工具", label: "更多mod" },
  { key: "settings", path: "/settings", group: "工具", label: "设置" },
  { key: "community", path: "/community", group: "工具", label: "讨论" },
] as const;

export type SectionKey = (typeof kSections)[number]["key"];

export const kSidebarGroups = ["工作区", "工具"] as const;

// Screens whose embedded pages and state survive navigation: created on first visit, then only hidden.
export const kKeptAliveSections: readonly SectionKey[] = ["library", "community", "browse-mods"];

export function sectionFromPath(pathname: string): SectionKey {
  const trimmed = pathname.replace(/\/+$/, "") || "/";
  return kSections.find((section) => section.path === trimmed)?.key ?? "home";
}

export function sectionPath(key: SectionKey): string {
  return kSections.find((section) => section.key === key)?.path ?? "/";
}

export function sectionLabel(key: SectionKey): string {
  return kSections.find((section) => section.key === key)?.label ?? "";
}
