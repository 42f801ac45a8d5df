// Changes of a game's load order made in the page: a dragged mod, a dragged series and a move to a numbered place.
// Each takes the current order (file names) and answers the new one, or null when nothing changes.

export type DropPlace = "before" | "after";

export function dropMod(order: readonly string[], moved: string, target: string, place: DropPlace): string[] | null {
  const from = order.indexOf(moved);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || moved === target) return null;
  const next = order.filter((name) => name !== moved);
  const targetIndex = from < to ? to - 1 : to;
  next.splice(place === "before" ? targetIndex : targetIndex + 1, 0, moved);
  return next;
}

export function dropSeries(
  order: readonly string[],
  members: readonly string[],
  target: string,
  place: DropPlace,
): string[] | null {
  if (members.length === 0) return null;
  const memberSet = new Set(members);
  const block = order.filter((name) => memberSet.has(name));
  if (block.length === 0 || memberSet.has(target)) return null;
  const rest = order.filter((name) => !memberSet.has(name));
  const at = rest.indexOf(target);
  if (at < 0) return null;
  rest.splice(place === "before" ? at : at + 1, 0, ...block);
  return rest;
}

export const movePositionError = (max: number) => `请输入 1 到 ${max} 的整数。`;

// The typed place of the move form: a whole number from 1 to the number of mods, else null (the form then shows
// movePositionError).
export function parseMovePosition(input: string, max: number): number | null {
  // Digits only: "1e1" or "2.0" is not what the user meant by a place.
  const trimmed = input.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value >= 1 && value <= max ? value : null;
}

export function moveToPosition(order: readonly string[], fileName: string, position: number): string[] | null {
  const from = order.indexOf(fileName);
  if (from < 0) return null;
  const next = order.filter((name) => name !== fileName);
  const to = Math.min(Math.max(position - 1, 0), next.length);
  if (to === from) return null;
  next.splice(to, 0, fileName);
  return next;
}

// Index of the row a drag ends on when the pointer is over no other row: the vertical movement counted in rows.
export function dragTargetIndex(
  draggedIndex: number,
  hoveredIndex: number | null,
  deltaY: number,
  count: number,
  rowHeight: number,
): number {
  if (hoveredIndex !== null && hoveredIndex !== draggedIndex) return hoveredIndex;
  const moved = draggedIndex + Math.round(deltaY / rowHeight);
  return Math.min(Math.max(moved, 0), count - 1);
}
