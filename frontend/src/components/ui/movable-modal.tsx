import { useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";

export interface MovableModalProps {
  title: ReactNode;
  width?: number;
  children: ReactNode;
  onClose: () => void;
  closeDisabled?: boolean;
}

const kEdge = 12;

interface Drag {
  pointerX: number;
  pointerY: number;
  startX: number;
  startY: number;
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

export function MovableModal({ title, width = 520, children, onClose, closeDisabled = false }: MovableModalProps) {
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const drag = useRef<Drag | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const recentre = () => setOffset({ x: 0, y: 0 });
    window.addEventListener("resize", recentre);
    return () => window.removeEventListener("resize", recentre);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    const rect = box.current?.getBoundingClientRect();
    if (!rect) return;
    // Limits keep the whole modal at least 12 px inside the window, measured from where the drag starts.
    drag.current = {
      pointerX: event.clientX,
      pointerY: event.clientY,
      startX: offset.x,
      startY: offset.y,
      minX: offset.x - (rect.left - kEdge),
      maxX: offset.x + (window.innerWidth - kEdge - rect.right),
      minY: offset.y - (rect.top - kEdge),
      maxY: offset.y + (window.innerHeight - kEdge - rect.bottom),
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const x = d.startX + event.clientX - d.pointerX;
    const y = d.startY + event.clientY - d.pointerY;
    setOffset({ x: Math.min(Math.max(x, d.minX), d.maxX), y: Math.min(Math.max(y, d.minY), d.maxY) });
  };

  const endDrag = () => {
    drag.current = null;
  };

  return (
    <div
      ref={box}
      className="movable-modal"
      role="dialog"
      style={{ width, transform: `translate(${offset.x}px, ${offset.y}px)` }}
    >
      <div
        className="movable-modal__header"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <div className="movable-modal__title">{title}</div>
        <button type="button" className="movable-modal__close" aria-label="关闭" disabled={closeDisabled} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="movable-modal__body">{children}</div>
    </div>
  );
}
