// The mods table's head: the select-all box, a title per column that sorts by it (the category column also
// filters), and handles that resize the columns; the columns' widths live here too.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { kAllCategories, type SortEntry, type SortKey } from "../list/mod-view";

type ColumnKey = "order" | "name" | "category" | "size" | "status";
interface Column {
  key: ColumnKey;
  initial: number;
  smallest: number;
}
const kColumns: Column[] = [
  { key: "order", initial: 116, smallest: 78 },
  { key: "name", initial: 320, smallest: 180 },
  { key: "category", initial: 120, smallest: 86 },
  { key: "size", initial: 92, smallest: 76 },
  { key: "status", initial: 96, smallest: 82 },
];
const kInitialWidths = Object.fromEntries(kColumns.map((column) => [column.key, column.initial])) as Record<ColumnKey, number>;

// The widths the user gave the columns, and the grid's template from them.
export function useColumnWidths() {
  const [widths, setWidths] = useState(kInitialWidths);
  const gridTemplateColumns = useMemo(
    // The name column gives way down to its smallest width when the detail panel leaves the table less room, so the
    // row never gets wider than the view (a focused switch would otherwise scroll the rows away from the header).
    () =>
      `56px ${kColumns
        .map((column) =>
          column.key === "name" ? `minmax(${column.smallest}px, ${widths.name}px)` : `${widths[column.key]}px`,
        )
        .join(" ")} 126px`,
    [widths],
  );
  const resize = (column: Column, width: number) =>
    setWidths((current) => ({ ...current, [column.key]: Math.max(column.smallest, width) }));
  return { widths, gridTemplateColumns, resize };
}

export interface ModTableHeadProps {
  allShownSelected: boolean;
  noneShown: boolean;
  onToggleAll: () => void;
  categories: string[];
  chosenCategory: string;
  onChooseCategory: (category: string) => void;
  sort: readonly SortEntry[];
  onSort: (key: SortKey) => void;
  widths: Record<ColumnKey, number>;
  onResize: (column: Column, width: number) => void;
  headerEnd?: ReactNode;
}

export function ModTableHead(props: ModTableHeadProps) {
  return (
    <div className="mod-table__head mod-grid" role="row">
      <span className="mod-cell mod-cell--check">
        <input
          type="checkbox"
          aria-label="全选"
          checked={props.allShownSelected}
          disabled={props.noneShown}
          onChange={props.onToggleAll}
        />
      </span>
      {kColumns.map((column) => (
        <span key={column.key} className={`mod-cell mod-cell--head mod-cell--${column.key}`}>
          {column.key === "category" ? (
            <CategoryFilter options={props.categories} chosen={props.chosenCategory} onChoose={props.onChooseCategory} />
          ) : null}
          <SortTitle column={column.key} sort={props.sort} onSort={props.onSort} />
          <ResizeHandle onResize={(width) => props.onResize(column, width)} startWidth={props.widths[column.key]} />
        </span>
      ))}
      <span className="mod-cell mod-cell--end">{props.headerEnd}</span>
    </div>
  );
}

function SortTitle({ column, sort, onSort }: { column: SortKey; sort: readonly SortEntry[]; onSort: (key: SortKey) => void }) {
  const labels: Record<SortKey, string> = { order: "序列", name: "名称", category: "", size: "大小", status: "状态" };
  const place = sort.findIndex((entry) => entry.key === column);
  const mark = place >= 0 ? `${place + 1}${sort[place].direction === "asc" ? "↑" : "↓"}` : "↕";
  const category = column === "category";
  return (
    <button
      type="button"
      className={`mod-sort ${category ? "mod-sort--small" : ""}`}
      title={category ? "切换分类排序，不保存装载顺序" : "切换展示排序，不保存装载顺序"}
      onClick={() => onSort(column)}
    >
      {labels[column]}
      <span className="mod-sort__mark">{mark}</span>
    </button>
  );
}

function ResizeHandle({ startWidth, onResize }: { startWidth: number; onResize: (width: number) => void }) {
  const press = (event: ReactPointerEvent) => {
    event.preventDefault();
    const startX = event.clientX;
    const width = startWidth;
    document.body.classList.add("is-resizing-column");
    const move = (moveEvent: PointerEvent) => onResize(width + moveEvent.clientX - startX);
    const up = () => {
      document.body.classList.remove("is-resizing-column");
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return <span className="mod-resize" role="separator" aria-orientation="vertical" onPointerDown={press} />;
}

function CategoryFilter({ options, chosen, onChoose }: { options: string[]; chosen: string; onChoose: (value: string) => void }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const follow = () => {
      const rect = button.current?.getBoundingClientRect();
      if (!rect) return;
      setPlace({ left: rect.left, top: rect.bottom + 4, maxHeight: Math.max(0, window.innerHeight - 16 - rect.bottom - 4) });
    };
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!button.current?.contains(target) && !menu.current?.contains(target)) setOpen(false);
    };
    follow();
    window.addEventListener("resize", follow);
    window.addEventListener("scroll", follow, true);
    window.addEventListener("pointerdown", outside);
    return () => {
      window.removeEventListener("resize", follow);
      window.removeEventListener("scroll", follow, true);
      window.removeEventListener("pointerdown", outside);
    };
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className="mod-category-filter"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        {chosen === kAllCategories ? "分类" : chosen}
      </button>
      {open ? (
        <div
          ref={menu}
          className="mod-category-menu"
          role="listbox"
          style={place ? { position: "fixed", left: place.left, top: place.top, maxHeight: place.maxHeight } : undefined}
        >
          {options.map((option) => (
            <button
              key={option}
              type="button"
              role="option"
              aria-selected={option === chosen}
              onClick={() => {
                onChoose(option);
                setOpen(false);
              }}
            >
              {option === kAllCategories ? "全部分类" : option}
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}
