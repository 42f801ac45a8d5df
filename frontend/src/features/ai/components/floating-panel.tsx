// A window-like frame inside the page: dragged by its header, resized from its edges and corners, collapsed with
// its close mark, and remembering its place and size under its storage key.
import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";
import {
  dragGeometry,
  kResizeEdges,
  loadGeometry,
  clampGeometry,
  resizeGeometry,
  saveGeometry,
  type PanelGeometry,
  type ResizeEdge,
} from "../panel-geometry";

export interface FloatingPanelProps {
  storageKey: string;
  title: ReactNode;
  // Shown after the title.
  headerExtra?: ReactNode;
  // Shown before the close mark.
  headerActions?: ReactNode;
  children: ReactNode;
  onClose: () => void;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

interface Gesture {
  pointerX: number;
  pointerY: number;
  start: PanelGeometry;
  // None for a drag of the whole frame.
  edge: ResizeEdge | null;
}

export function FloatingPanel({ storageKey, title, headerExtra, headerActions, children, onClose }: FloatingPanelProps) {
  const [geometry, setGeometry] = useState(() => loadGeometry(storageKey, viewport()));
  const [moving, setMoving] = useState(false);
  const gesture = useRef<Gesture | null>(null);

  useEffect(() => saveGeometry(storageKey, geometry), [storageKey, geometry]);

  useEffect(() => {
    const onResize = () => setGeometry((current) => clampGeometry(current, viewport()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const begin = (event: PointerEvent<HTMLElement>, edge: ResizeEdge | null) => {
    gesture.current = { pointerX: event.clientX, pointerY: event.clientY, start: geometry, edge };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setMoving(true);
  };

  const onHeaderDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    begin(event, null);
  };

  const onHandleDown = (event: PointerEvent<HTMLDivElement>, edge: ResizeEdge) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    begin(event, edge);
  };

  const onMove = (event: PointerEvent<HTMLElement>) => {
    const g = gesture.current;
    if (!g) return;
    const dx = event.clientX - g.pointerX;
    const dy = event.clientY - g.pointerY;
    setGeometry(g.edge ? resizeGeometry(g.start, g.edge, dx, dy, viewport()) : dragGeometry(g.start, dx, dy, viewport()));
  };

  const end = () => {
    gesture.current = null;
    setMoving(false);
  };

  const follow = { onPointerMove: onMove, onPointerUp: end, onPointerCancel: end };

  return (
    <section
      className={`floating-panel${moving ? " floating-panel--moving" : ""}`}
      data-testid="floating-panel"
      style={{ left: geometry.x, top: geometry.y, width: geometry.width, height: geometry.height }}
    >
      <div className="floating-panel__header" title="按住拖动" onPointerDown={onHeaderDown} {...follow}>
        <div className="floating-panel__title">{title}</div>
        {headerExtra}
        <div className="floating-panel__actions">
          {headerActions}
          <button type="button" className="floating-panel__close" aria-label="收起" onClick={onClose}>
            ×
          </button>
        </div>
      </div>
      <div className="floating-panel__body">{children}</div>
      {kResizeEdges.map((edge) => (
        <div
          key={edge}
          className={`floating-panel__handle floating-panel__handle--${edge}`}
          data-edge={edge}
          title="拖动调整大小"
          onPointerDown={(event) => onHandleDown(event, edge)}
          {...follow}
        />
      ))}
      <span className="floating-panel__grip" aria-hidden="true" />
    </section>
  );
}
