// The mods table: only the rows in view and a margin of eight on either side exist, so thousands of mods scroll as
// smoothly as ten. Rows in load order can be dragged to change it.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import type { ModRecord } from "../../../client/types";
import { formatByteSize } from "../../../components/ui/byte-size";
import { EmptyState } from "../../../components/ui/empty-state";
import {
  kAllCategories,
  kDefaultViewHeight,
  kInitialSort,
  kRowHeight,
  modName,
  nextSort,
  renderedRange,
  type ListRow,
  type RowRecord,
  type SortEntry,
  type SortKey,
} from "../list/mod-view";
import { useRowDrag } from "../hooks/use-row-drag";
import { useShownRows } from "../hooks/use-shown-rows";
import { logSwitchStep } from "../switches/mod-switches";
import { ModTableHead, useColumnWidths } from "./mod-table-head";

export const kDragHint = "按住整行拖动排序";
export const kNoDragHint = "请切换到“序列 ↑”且未筛选的列表后再拖动排序";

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
  const columns = useColumnWidths();
  const [scrollTop, setScrollTop] = useState(0);
  const viewport = useRef<HTMLDivElement | null>(null);
  const viewHeight = useViewHeight(viewport);

  const shown = useShownRows({ mods, displayOrder, search, sort, category, setCategory, openSeries });
  const { records, searched, options, chosenCategory, filtered, rows, dragAllowed, dragIndexOf } = shown;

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

  const { dragging, pressRow, takeSuppressedClick } = useRowDrag({
    dragAllowed,
    dragItems: shown.dragItems,
    dragIndexOf,
    ordered: shown.ordered,
    onApplyOrder: props.onApplyOrder,
    onPreview: props.onPreview,
  });

  const clickRow = (event: ReactMouseEvent, row: ListRow) => {
    if (takeSuppressedClick()) return;
    if ((event.target as Element).closest("[data-row-control]")) return;
    if (row.kind === "series") {
      setOpenSeries((current) => {
        const next = new Set(current);
        if (next.has(row.seriesId)) next.delete(row.seriesId);
        else next.add(row.seriesId);
        return next;
      });
    } else props.onOpenDetail?.(row.record.mod);
  };

  const { start, end } = renderedRange(scrollTop, viewHeight, rows.length);
  const visible = rows.slice(start, end);

  return (
    <div className="mod-table" style={{ "--mod-grid": columns.gridTemplateColumns } as CSSProperties}>
      <ModTableHead
        allShownSelected={allShownSelected}
        noneShown={shownNames.length === 0}
        onToggleAll={() => toggleSelection(shownNames, !allShownSelected)}
        categories={options}
        chosenCategory={chosenCategory}
        onChooseCategory={setCategory}
        sort={sort}
        onSort={changeSort}
        widths={columns.widths}
        onResize={columns.resize}
        headerEnd={props.headerEnd}
      />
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
                  onClick={(event) => clickRow(event, row)}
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
