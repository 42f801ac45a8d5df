// The native catalogue list's arithmetic: pages, the pager's numbers and the page history.
export const kCatalogPageSize = 24;

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil((Number.isFinite(total) ? total : 0) / kCatalogPageSize));
}

// 1, the last page and every page within 2 of the current one; each run of left-out numbers is one "…".
export function pagerItems(page: number, pages: number): (number | "…")[] {
  const items: (number | "…")[] = [];
  for (let n = 1; n <= pages; n += 1) {
    if (n === 1 || n === pages || Math.abs(n - page) <= 2) items.push(n);
    else if (items[items.length - 1] !== "…") items.push("…");
  }
  return items;
}

export interface PageHistory {
  pages: number[];
  position: number;
}

export const kFreshHistory: PageHistory = { pages: [1], position: 0 };

// A page reached other than through the history cuts off what lay ahead of the current position.
export function visitPage(history: PageHistory, page: number): PageHistory {
  const kept = history.pages.slice(0, history.position + 1);
  if (kept[kept.length - 1] !== page) kept.push(page);
  return { pages: kept, position: kept.length - 1 };
}

// Whether a load failure names the Nexus API key, so that the user is offered to set one.
export const namesApiKey = (text: string) => text.includes("API Key") || text.includes("401") || text.includes("403");
