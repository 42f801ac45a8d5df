// The mods table's rows: the game's mods in their order, searched, filtered by the chosen category (which falls
// back to all categories when no shown mod has it), sorted, and grouped into series with their open members; and
// the rows a drag can move, which it may only in the load order with nothing filtered out.
import { useEffect, useMemo } from "react";
import type { ModRecord } from "../../../client/types";
import {
  categoryOptions,
  currentOrder,
  filterCategory,
  isLoadOrderView,
  kAllCategories,
  listRows,
  rowRecords,
  searchRecords,
  sortRecords,
  type ListRow,
  type SortEntry,
} from "../list/mod-view";

export interface ShownRowsInputs {
  mods: readonly ModRecord[];
  displayOrder: readonly string[] | null;
  search: string;
  sort: readonly SortEntry[];
  category: string;
  setCategory: (category: string) => void;
  openSeries: ReadonlySet<string>;
}

export function useShownRows({ mods, displayOrder, search, sort, category, setCategory, openSeries }: ShownRowsInputs) {
  const ordered = useMemo(() => currentOrder(mods, displayOrder), [mods, displayOrder]);
  const records = useMemo(() => rowRecords(ordered), [ordered]);
  const searched = useMemo(() => searchRecords(records, search), [records, search]);
  const options = useMemo(() => categoryOptions(searched), [searched]);
  const chosenCategory = options.includes(category) ? category : kAllCategories;
  const filtered = useMemo(() => filterCategory(searched, chosenCategory), [searched, chosenCategory]);
  const sorted = useMemo(() => sortRecords(filtered, sort), [filtered, sort]);
  const rows = useMemo(() => listRows(sorted, openSeries), [sorted, openSeries]);

  const dragAllowed = chosenCategory === kAllCategories && searched.length === records.length && isLoadOrderView(sort);
  const dragItems: ListRow[] = useMemo(() => rows.filter((row) => row.kind !== "member"), [rows]);
  const dragIndexOf = useMemo(() => new Map(dragItems.map((row, index) => [row, index])), [dragItems]);

  useEffect(() => {
    if (category !== chosenCategory) setCategory(chosenCategory);
  }, [category, chosenCategory, setCategory]);

  return { ordered, records, searched, options, chosenCategory, filtered, rows, dragAllowed, dragItems, dragIndexOf };
}
