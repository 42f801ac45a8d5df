// The mods table: only the rows in view and a margin of eight on either side exist, so thousands of mods scroll as
// smoothly as ten. Rows in load order can be dragged to change it.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import type { ModRecord } from "../../../client/types";
import { formatByteSize } from "../../../components/ui/byte-size";
import { EmptyState } from "../../../components/ui/empty-state";
import {
  categoryOptions,
  currentOrder,
  filterCategory,
  isLoadOrderView,
  kAllCategories,
  kDefaultViewHeight,
  kInitialSort,
  kRowHeight,
  listRows,
  modName,
  nextSort,
  renderedRange,
  rowRecords,
  searchRecords,
  sortRecords,
  type ListRow,
  type RowRecord,
  type SortEntry,
  type SortKey,
} from "../list/mod-view";
import { dragTargetIndex, dropMod, dropSeries } from "../order/load-order";
import { logSwitchStep } from "../switches/mod-switches";

export const kDragHint = "按住整行拖动排序";
export const kNoDragHint = "请切换到“序列 ↑”且未筛选的列表后再拖动排序";
const kDragActivationPx = 6;

type ColumnKey = "order" | "name" | "category" | "size" | "status";
const kColumns: { key: ColumnKey; initial: number; smallest: number }[] = [
  { key: "order", initial: 116, smallest: 78 },
  { key: "name", initial: 320, smallest: 180 },
  { key: "category", initial: 120, smallest: 86 },
  { key: "size", initial: 92, smallest: 76 },
  { key: "status", initial: 96, smallest: 82 },
];
const kInitialWidths = Object.fromEntries(kColumns.map((column) => [column.key, column.initial])) as Record<ColumnKey, number>;

export interface ModListProps {
  gameId: string;
  // The game's mods in its saved load order.
  mods: readonly ModRecord[];
  displayOrder: readonly string[] | null;
  search: string;
  // File name → target state of the switches still waiting for the back end.
  busy: ReadonlyMap<string, boolean>;
  // A batch action of the selection bar runs.
  locked?: boolean;
  selected: ReadonlySet<string>;
  onSelectedChange: (next: Set<string>) => void;
  onRequestSwitch: (mod: ModRecord) => void;
  onApplyOrder: (order: string[]) => void;
  renderRowMenu?: (mod: ModRecord) => ReactNode;
  onOpenDetail?: (mod: ModRecord) => void;
  onPreview?: (mod: ModRecord) => void;
  onRowContextMenu?: (mod: ModRecord, x: number, y: number) => void;
  // File names of the mods being translated.
  translating?: ReadonlySet<string>;
  headerEnd?: ReactNode;
}

interface DragState {
  itemIndex: number;
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
}

const sumSize = (records: readonly RowRecord[]) => records.reduce((total, record) => total + record.size, 0);

function displayName(mod: ModRecord): { text: string; title: string } {
  const name = modName(mod);
  const localized = typeof mod.localizedName === "string" ? mod.localizedName.trim() : "";
  return localized ? { text: localized, title: `${localized}\n（原名：${name}）` } : { text: name, title: name };
}

function useViewHeight(ref: React.RefObject<HTMLDivElement | null>): number {
  const [height, setHeight] = useState(kDefaultViewHeight);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (element.clientHeight > 0) setHeight(element.clientHeight);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return height;
}

export function ModList(props: ModListProps) {
  const { mods, displayOrder, search, busy, locked = false, selected, onSelectedChange } = props;
  const [sort, setSort] = useState<readonly SortEntry[]>(kInitialSort);
  const [category, setCategory] = useState(kAllCategories);
  const [openSeries, setOpenSeries] = useState<ReadonlySet<string>>(() => new Set());
  const [widths, setWidths] = useState(kInitialWidths);
  const [scrollTop, setScrollTop] = useState(0);
  const [dragging, setDragging] = useState<number | null>(null);
  const viewport = useRef<HTMLDivElement | null>(null);
  const viewHeight = useViewHeight(viewport);

  const ordered = useMemo(() => currentOrder(mods, displayOrder), [mods, displayOrder]);
  const records = useMemo(() => rowRecords(ordered), [ordered]);
  const searched = useMemo(() => searchRecords(records, search), [records, search]);
  const options = useMemo(() => categoryOptions(searched), [searched]);
  const chosenCategory = options.includes(category) ? category : kAllCategories;
  const filtered = useMemo(() => filterCategory(searched, chosenCategory), [searched, chosenCategory]);
  const sorted = useMemo(() => sortRecords(filtered, sort), [filtered, sort]);
  const rows = useMemo(() => listRows(sorted, openSeries), [sorted, openSeries]);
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

  const dragAllowed = chosenCategory === kAllCategories && searched.length === records.length && isLoadOrderView(sort);
  const dragItems: ListRow[] = useMemo(() => rows.filter((row) => row.kind !== "member"), [rows]);
  const dragIndexOf = useMemo(() => new Map(dragItems.map((row, index) => [row, index])), [dragItems]);

  useEffect(() => {
    if (category !== chosenCategory) setCategory(chosenCategory);
  }, [category, chosenCategory]);

  // A list that shrank below the scroll position starts again from the top.
  useEffect(() => {
    if (rows.length * kRowHeight < scrollTop && viewport.current) {
      viewport.current.scrollTop = 0;
      setScrollTop(0);
    }
  }, [rows.length, scrollTop]);

  const changeSort = (key: SortKey) => {
    setSort((current) => nextSort(current, key));
    if (viewport.current) viewport.current.scrollTop = 0;
    setScrollTop(0);
  };

  const toggleSelection = (fileNames: string[], on: boolean) => {
    const next = new Set(selected);
    for (const fileName of fileNames) {
      if (on) next.add(fileName);
      else next.delete(fileName);
    }
    onSelectedChange(next);
  };
  const shownNames = filtered.map((record) => record.fileName);
  const allShownSelected = shownNames.length > 0 && shownNames.every((name) => selected.has(name));

  // Drag: the press is remembered, and only 6 px of movement with the button held makes it a drag, so a plain click
  // still selects the row.
  const drag = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const latest = useRef({ dragAllowed, dragItems, ordered, onApplyOrder: props.onApplyOrder });
  latest.current = { dragAllowed, dragItems, ordered, onApplyOrder: props.onApplyOrder };

  const endDrag = useCallback((state: DragState, clientX: number, clientY: number) => {
    const { dragAllowed: allowed, dragItems: items, ordered: order, onApplyOrder } = latest.current;
    if (!allowed) return;
    const item = items[state.itemIndex];
    if (!item) return;
    let hovered: number | null = null;
    if (typeof document.elementFromPoint === "function") {
      const under = document.elementFromPoint(clientX, clientY)?.closest<HTMLElement>("[data-drag-index]");
      if (under) hovered = Number(under.dataset.dragIndex);
    }
    const target = dragTargetIndex(state.itemIndex, hovered, clientY - state.startY, items.length, kRowHeight);
    if (target === state.itemIndex) return;
    const place = target > state.itemIndex ? "after" : "before";
    const targetRow = items[target];
    const targetFile = targetRow.kind === "series" ? targetRow.members[0]?.fileName : targetRow.kind === "mod" ? targetRow.record.fileName : undefined;
    if (!targetFile) return;
    const names = order.map((mod) => mod.fileName);
    const next =
      item.kind === "series"
        ? dropSeries(names, item.members.map((member) => member.fileName), targetFile, place)
        : item.kind === "mod"
          ? dropMod(names, item.record.fileName, targetFile, place)
          : null;
    if (next) onApplyOrder(next);
  }, []);

  useEffect(() => {
    const move = (event: PointerEvent) => {
      const state = drag.current;
      if (!state || event.pointerId !== state.pointerId) return;
      if (!state.active && Math.hypot(event.clientX - state.startX, event.clientY - state.startY) >= kDragActivationPx) {
        state.active = true;
        setDragging(state.itemIndex);
      }
    };
    const up = (event: PointerEvent) => {
      const state = drag.current;
      if (!state || event.pointerId !== state.pointerId) return;
      drag.current = null;
      if (!state.active) return;
      suppressClick.current = true;
      setDragging(null);
      endDrag(state, event.clientX, event.clientY);
    };
    const cancel = () => {
      drag.current = null;
      setDragging(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
  }, [endDrag]);

  const pressRow = (event: ReactPointerEvent, row: ListRow, mod: ModRecord | null) => {
    if (event.button !== 0 || (event.target as Element).closest("[data-row-control]")) return;
    suppressClick.current = false;
    if (mod) props.onPreview?.(mod);
    const itemIndex = dragIndexOf.get(row) ?? -1;
    if (dragAllowed && itemIndex >= 0) {
      drag.current = { itemIndex, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, active: false };
    }
  };

  const { start, end } = renderedRange(scrollTop, viewHeight, rows.length);
  const visible = rows.slice(start, end);

  return (
    <div className="mod-table" style={{ "--mod-grid": gridTemplateColumns } as CSSProperties}>
      <div className="mod-table__head mod-grid" role="row">
        <span className="mod-cell mod-cell--check">
          <input
            type="checkbox"
            aria-label="全选"
            checked={allShownSelected}
            disabled={shownNames.length === 0}
            onChange={() => toggleSelection(shownNames, !allShownSelected)}
          />
        </span>
        {kColumns.map((column) => (
          <span key={column.key} className={`mod-cell mod-cell--head mod-cell--${column.key}`}>
            {column.key === "category" ? (
              <CategoryFilter options={options} chosen={chosenCategory} onChoose={setCategory} />
            ) : null}
            <SortTitle column={column.key} sort={sort} onSort={changeSort} />
            <ResizeHandle
              onResize={(width) =>
                setWidths((current) => ({ ...current, [column.key]: Math.max(column.smallest, width) }))
              }
              startWidth={widths[column.key]}
            />
          </span>
        ))}
        <span className="mod-cell mod-cell--end">{props.headerEnd}</span>
      </div>
      <div
        ref={viewport}
        className="mod-table__viewport"
        data-testid="mod-viewport"
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      >
        {records.length === 0 || searched.length === 0 ? (
          <EmptyState title="Korvel" description="在这里管理您游戏的MOD，启用、禁用和配置已安装的MOD。" />
        ) : filtered.length === 0 ? (
          <EmptyState title="没有匹配的MOD" description="请切换分类筛选后再查看。" />
        ) : (
          <div className="mod-table__content" style={{ height: rows.length * kRowHeight }}>
            {visible.map((row, offset) => {
              const index = start + offset;
              const dragIndex = dragIndexOf.get(row) ?? -1;
              return (
                <div
                  key={row.kind === "series" ? `series:${row.seriesId}` : row.record.fileName}
                  className={`mod-row mod-grid mod-row--${row.kind} ${dragging === dragIndex && dragIndex >= 0 ? "mod-row--dragging" : ""}`}
                  style={{ top: index * kRowHeight }}
                  data-row-index={index}
                  data-drag-index={dragIndex >= 0 ? dragIndex : undefined}
                  title={row.kind === "member" ? undefined : dragAllowed ? kDragHint : kNoDragHint}
                  data-draggable={row.kind !== "member" && dragAllowed ? "true" : "false"}
                  onPointerDown={(event) => pressRow(event, row, row.kind === "series" ? null : row.record.mod)}
                  onClick={(event) => {
                    if (suppressClick.current) {
                      suppressClick.current = false;
                      return;
                    }
                    if ((event.target as Element).closest("[data-row-control]")) return;
                    if (row.kind === "series") {
                      setOpenSeries((current) => {
                        const next = new Set(current);
                        if (next.has(row.seriesId)) next.delete(row.seriesId);
                        else next.add(row.seriesId);
                        return next;
                      });
                    } else props.onOpenDetail?.(row.record.mod);
                  }}
                  onContextMenu={(event) => {
                    if (row.kind === "series") return;
                    event.preventDefault();
                    props.onOpenDetail?.(row.record.mod);
                    props.onRowContextMenu?.(row.record.mod, event.clientX, event.clientY);
                  }}
                >
                  {row.kind === "series" ? (
                    <SeriesCells
                      row={row}
                      selected={selected}
                      onToggle={(on) => toggleSelection(row.members.map((member) => member.fileName), on)}
                    />
                  ) : (
                    <ModCells
                      record={row.record}
                      rowKind={row.kind === "mod" ? "sortable" : "group-child"}
                      position={row.kind === "mod" ? row.position : null}
                      place={row.kind === "member" ? row.place : null}
                      checked={selected.has(row.record.fileName)}
                      onCheck={(on) => toggleSelection([row.record.fileName], on)}
                      busyTarget={busy.get(row.record.fileName)}
                      locked={locked}
                      translating={props.translating?.has(row.record.fileName) ?? false}
                      onSwitch={props.onRequestSwitch}
                      menu={props.renderRowMenu?.(row.record.mod)}
                    />
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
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

interface ModCellsProps {
  record: RowRecord;
  rowKind: "sortable" | "group-child";
  position: number | null;
  place: number | null;
  checked: boolean;
  onCheck: (on: boolean) => void;
  busyTarget: boolean | undefined;
  locked: boolean;
  translating: boolean;
  onSwitch: (mod: ModRecord) => void;
  menu: ReactNode;
}

const ModCells = memo(function ModCells(props: ModCellsProps) {
  const { record, busyTarget } = props;
  const mod = record.mod;
  const busy = busyTarget !== undefined;
  const active = busy ? busyTarget : record.enabled;
  const name = displayName(mod);

  useEffect(() => {
    if (!busy) return;
    logSwitchStep("row-render-busy", {
      rowKind: props.rowKind,
      fileName: mod.fileName,
      modId: mod.id ?? null,
      modName: mod.name ?? null,
      modEnabled: record.enabled,
      busy,
      busyTargetEnabled: busyTarget ?? null,
      activeState: active,
      buttonLabel: active ? "enabling" : "disabling",
      installedFilesCount: mod.installedFilesCount ?? null,
    });
  }, [busy, busyTarget, active, record.enabled, props.rowKind, mod]);

  const label = busy ? (active ? "启用中" : "禁用中") : active ? "已启用" : "已禁用";
  return (
    <>
      <span className="mod-cell mod-cell--check" data-row-control>
        <input type="checkbox" aria-label={`选择 ${name.text}`} checked={props.checked} onChange={(event) => props.onCheck(event.target.checked)} />
      </span>
      <span className="mod-cell mod-cell--order">{props.position ?? ""}</span>
      <span className="mod-cell mod-cell--name" title={name.title}>
        {props.place !== null ? <span className="mod-member-place">{props.place}</span> : null}
        <span className="mod-name">{name.text}</span>
        {props.translating ? <span className="mod-translating">翻译中…</span> : null}
      </span>
      <span className="mod-cell mod-cell--category">{record.category}</span>
      <span className="mod-cell mod-cell--size">{formatByteSize(record.size)}</span>
      <span className="mod-cell mod-cell--status" data-row-control>
        <button
          type="button"
          role="switch"
          aria-checked={active}
          className={`mod-switch ${active ? "mod-switch--on" : ""} ${busy ? "mod-switch--busy" : ""}`}
          disabled={busy || props.locked}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={() => props.onSwitch(mod)}
        >
          {busy ? <span className="spinner-ring spinner-ring--small" aria-hidden="true" /> : null}
          {label}
        </button>
      </span>
      <span className="mod-cell mod-cell--end" data-row-control>
        {props.menu}
      </span>
    </>
  );
});

function SeriesCells({ row, selected, onToggle }: { row: Extract<ListRow, { kind: "series" }>; selected: ReadonlySet<string>; onToggle: (on: boolean) => void }) {
  const count = row.members.filter((member) => selected.has(member.fileName)).length;
  const all = count === row.members.length && count > 0;
  const enabled = row.members.filter((member) => member.enabled).length;
  return (
    <>
      <span className="mod-cell mod-cell--check" data-row-control>
        <input
          type="checkbox"
          aria-label={`选择 ${row.name}`}
          checked={all}
          ref={(element) => {
            if (element) element.indeterminate = count > 0 && !all;
          }}
          onChange={() => onToggle(!all)}
        />
      </span>
      <span className="mod-cell mod-cell--order" />
      <span className="mod-cell mod-cell--name">
        <button type="button" className="mod-series-toggle" aria-label={row.open ? "收起系列包" : "展开系列包"} aria-expanded={row.open}>
          {row.open ? "▾" : "▸"}
        </button>
        <span className="mod-series-text">
          <span className="mod-name">{row.name}</span>
          <span className="mod-series-count">包含 {row.members.length} 个独立 MOD</span>
        </span>
      </span>
      <span className="mod-cell mod-cell--category">{row.members.length} 个 MOD</span>
      <span className="mod-cell mod-cell--size">{formatByteSize(sumSize(row.members))}</span>
      <span className="mod-cell mod-cell--status">{enabled} 启用</span>
      <span className="mod-cell mod-cell--end" />
    </>
  );
}
