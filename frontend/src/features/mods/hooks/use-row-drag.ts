// Dragging rows of the mods table to change the load order: the press is remembered, and only 6 px of movement
// with the button held makes it a drag, so a plain click still selects the row. The drop lands before or after
// the row under the pointer, a series moving as one.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { ModRecord } from "../../../client/types";
import { kRowHeight, type ListRow } from "../list/mod-view";
import { dragTargetIndex, dropMod, dropSeries } from "../order/load-order";

const kDragActivationPx = 6;

interface DragState {
  itemIndex: number;
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
}

export interface RowDragInputs {
  // Rows can be dragged only in the load order, unfiltered.
  dragAllowed: boolean;
  // The rows a drag moves (a series' members move with it), and each one's place among them.
  dragItems: ListRow[];
  dragIndexOf: ReadonlyMap<ListRow, number>;
  ordered: readonly ModRecord[];
  onApplyOrder: (order: string[]) => void;
  onPreview?: (mod: ModRecord) => void;
}

export interface RowDrag {
  // The dragged item's index among the drag items, while a drag is under way.
  dragging: number | null;
  pressRow: (event: ReactPointerEvent, row: ListRow, mod: ModRecord | null) => void;
  // Whether the click that follows a drag's release is to be passed over (asked once per click).
  takeSuppressedClick: () => boolean;
}

export function useRowDrag(inputs: RowDragInputs): RowDrag {
  const [dragging, setDragging] = useState<number | null>(null);
  const drag = useRef<DragState | null>(null);
  const suppressClick = useRef(false);
  const latest = useRef(inputs);
  latest.current = inputs;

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
    if (mod) inputs.onPreview?.(mod);
    const itemIndex = inputs.dragIndexOf.get(row) ?? -1;
    if (inputs.dragAllowed && itemIndex >= 0) {
      drag.current = { itemIndex, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, active: false };
    }
  };

  const takeSuppressedClick = () => {
    if (!suppressClick.current) return false;
    suppressClick.current = false;
    return true;
  };

  return { dragging, pressRow, takeSuppressedClick };
}
