// How a game's mods become the rows of the mods table: the current order, the search, the category filter, the
// sort and the folding of split-archive series. Everything here is pure, so the screen recomputes it only when its
// inputs change.
import type { ModRecord } from "../../../client/types";

export const kUncategorised = "未分类";
export const kAllCategories = "全部";
export const kPrerequisiteType = "前置";

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const number = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export const modName = (mod: ModRecord): string => text(mod.name) || mod.fileName;

export function modCategory(mod: ModRecord): string {
  return text(mod.modType).trim() || kUncategorised;
}

export function isPrerequisite(mod: ModRecord): boolean {
  return text(mod.modType).trim() === kPrerequisiteType;
}

export function modSeries(mod: ModRecord): { id: string; name: string; index: number } | null {
  const id = text(mod.groupId);
  const name = text(mod.groupName);
  if (!id || !name) return null;
  return { id, name, index: number(mod.groupIndex) ?? 0 };
}

// The order everything starts from: the page's own display order where the user made one (mods it does not name
// follow in list order), with the prerequisite mods moved to the front.
export function currentOrder(mods: readonly ModRecord[], displayOrder?: readonly string[] | null): ModRecord[] {
  let ordered: ModRecord[] = [...mods];
  if (displayOrder) {
    const byName = new Map(mods.map((mod) => [mod.fileName, mod]));
    const placed = new Set<string>();
    ordered = [];
    for (const fileName of displayOrder) {
      const mod = byName.get(fileName);
      if (mod && !placed.has(fileName)) {
        placed.add(fileName);
        ordered.push(mod);
      }
    }
    for (const mod of mods) if (!placed.has(mod.fileName)) ordered.push(mod);
  }
  return [...ordered.filter(isPrerequisite), ...ordered.filter((mod) => !isPrerequisite(mod))];
}

export const currentOrderNames = (mods: readonly ModRecord[], displayOrder?: readonly string[] | null): string[] =>
  currentOrder(mods, displayOrder).map((mod) => mod.fileName);

// One collator for every comparison of the table: building one per comparison would dominate a sort of thousands.
export const kCollator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

// The part of a name that the name sort looks at: the leading x's that push mods to the top of other managers'
// lists and a leading 【tag】 are dropped, and only the first three characters count.
export function nameKey(name: string): string {
  const stripped = name
    .trim()
    .replace(/^(?:[xX]\s*)+/u, "")
    .replace(/^【[^】]*】\s*/u, "")
    .trim();
  return Array.from(stripped).slice(0, 3).join("");
}

export type SortKey = "order" | "name" | "category" | "size" | "status";
export type SortDirection = "asc" | "desc";
export interface SortEntry {
  key: SortKey;
  direction: SortDirection;
}

export const kInitialSort: readonly SortEntry[] = [{ key: "order", direction: "asc" }];

const kFirstDirection: Record<SortKey, SortDirection> = {
  order: "asc",
  name: "asc",
  category: "asc",
  size: "desc",
  status: "desc",
};

export function nextSort(current: readonly SortEntry[], key: SortKey): SortEntry[] {
  const head = current[0];
  if (head && head.key === key) return [{ key, direction: head.direction === "asc" ? "desc" : "asc" }];
  return [{ key, direction: kFirstDirection[key] }];
}

export const isLoadOrderView = (sort: readonly SortEntry[]) =>
  sort.length === 1 && sort[0].key === "order" && sort[0].direction === "asc";

// A mod with everything the comparison needs worked out once, not once per comparison.
export interface RowRecord {
  mod: ModRecord;
  loadOrderIndex: number;
  name: string;
  fileName: string;
  nameKey: string;
  category: string;
  categoryAscii: boolean;
  size: number;
  enabled: boolean;
  prerequisite: boolean;
  // Lower-cased "{name} {fileName}" for the search.
  haystack: string;
}

export function rowRecords(ordered: readonly ModRecord[]): RowRecord[] {
  return ordered.map((mod, index) => {
    const name = text(mod.name);
    const category = modCategory(mod);
    const first = category.trim().codePointAt(0) ?? 0;
    return {
      mod,
      loadOrderIndex: index,
      name,
      fileName: mod.fileName,
      nameKey: nameKey(name),
      category,
      categoryAscii: first < 0x80,
      size: number(mod.sizeBytes) ?? 0,
      enabled: mod.enabled === true,
      prerequisite: isPrerequisite(mod),
      haystack: `${name} ${mod.fileName}`.toLowerCase(),
    };
  });
}

function byLoadOrder(a: RowRecord, b: RowRecord): number {
  return (
    a.loadOrderIndex - b.loadOrderIndex || kCollator.compare(a.name, b.name) || kCollator.compare(a.fileName, b.fileName)
  );
}

function byKey(a: RowRecord, b: RowRecord, key: SortKey): number {
  switch (key) {
    case "order":
      return byLoadOrder(a, b);
    case "name":
      return kCollator.compare(a.nameKey, b.nameKey);
    case "category":
      if (a.categoryAscii !== b.categoryAscii) return a.categoryAscii ? -1 : 1;
      return kCollator.compare(a.category, b.category);
    case "size":
      return a.size - b.size;
    case "status":
      return Number(a.enabled) - Number(b.enabled);
  }
}

export function compareRecords(a: RowRecord, b: RowRecord, sort: readonly SortEntry[]): number {
  if (a.prerequisite !== b.prerequisite) return a.prerequisite ? -1 : 1;
  for (const { key, direction } of sort) {
    const order = byKey(a, b, key);
    if (order !== 0) return direction === "asc" ? order : -order;
  }
  return byLoadOrder(a, b);
}

export function searchRecords(records: RowRecord[], search: string): RowRecord[] {
  const needle = search.trim().toLowerCase();
  return needle ? records.filter((record) => record.haystack.includes(needle)) : records;
}

export function categoryOptions(records: readonly RowRecord[]): string[] {
  const seen = new Set<string>();
  for (const record of records) seen.add(record.category);
  return [kAllCategories, ...seen];
}

export function filterCategory(records: RowRecord[], category: string): RowRecord[] {
  return category === kAllCategories ? records : records.filter((record) => record.category === category);
}

export const sortRecords = (records: readonly RowRecord[], sort: readonly SortEntry[]) =>
  [...records].sort((a, b) => compareRecords(a, b, sort));

export type ListRow =
  | { kind: "mod"; record: RowRecord; position: number }
  | { kind: "series"; seriesId: string; name: string; members: RowRecord[]; position: number; open: boolean }
  | { kind: "member"; record: RowRecord; seriesId: string; place: number };

// The sorted records become rows: a series takes the place of its first member seen, and its members (ordered by
// their place in the series) follow it only while it is open.
export function listRows(sorted: readonly RowRecord[], openSeries: ReadonlySet<string>): ListRow[] {
  const members = new Map<string, RowRecord[]>();
  for (const record of sorted) {
    const series = modSeries(record.mod);
    if (!series) continue;
    const list = members.get(series.id);
    if (list) list.push(record);
    else members.set(series.id, [record]);
  }
  for (const list of members.values()) {
    // Array sort is stable, so equal places keep the sorted order.
    list.sort((a, b) => (modSeries(a.mod)?.index ?? 0) - (modSeries(b.mod)?.index ?? 0));
  }
  const rows: ListRow[] = [];
  const emitted = new Set<string>();
  sorted.forEach((record, position) => {
    const series = modSeries(record.mod);
    if (!series) {
      rows.push({ kind: "mod", record, position });
      return;
    }
    if (emitted.has(series.id)) return;
    emitted.add(series.id);
    const open = openSeries.has(series.id);
    const list = members.get(series.id) ?? [];
    rows.push({ kind: "series", seriesId: series.id, name: series.name, members: list, position, open });
    if (open) list.forEach((member, place) => rows.push({ kind: "member", record: member, seriesId: series.id, place: place + 1 }));
  });
  return rows;
}

export const kRowHeight = 50;
export const kRowMargin = 8;
export const kDefaultViewHeight = 560;

// The rows drawn for a scroll position: those in view and a margin on either side, within the list.
export function renderedRange(top: number, height: number, count: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(top / kRowHeight) - kRowMargin);
  const end = Math.min(count, Math.ceil((top + height) / kRowHeight) + kRowMargin);
  return { start, end: Math.max(start, end) };
}
