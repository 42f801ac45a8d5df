// A list drawn on top of the page just below its button: it follows the button when the window is resized or
// scrolled and closes on a press outside.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

const kGapPx = 6;

export function usePopover() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  return { open, setOpen, anchor, toggle: () => setOpen((value) => !value), close: () => setOpen(false) };
}

export interface PopoverProps {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  width?: number;
  className: string;
  children: ReactNode;
}

export function Popover({ anchor, onClose, width, className, children }: PopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: 0, top: 0 });

  useLayoutEffect(() => {
    const follow = () => {
      const rect = anchor.current?.getBoundingClientRect();
      if (rect) setPlace({ left: rect.left, top: rect.bottom + kGapPx });
    };
    follow();
    window.addEventListener("resize", follow);
    window.addEventListener("scroll", follow, true);
    return () => {
      window.removeEventListener("resize", follow);
      window.removeEventListener("scroll", follow, true);
    };
  }, [anchor]);

  useEffect(() => {
    const pressed = (event: PointerEvent) => {
      const target = event.target as Node;
      if (box.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener("pointerdown", pressed);
    return () => document.removeEventListener("pointerdown", pressed);
  }, [anchor, onClose]);

  return createPortal(
    <div ref={box} className={`popover ${className}`} role="listbox" style={{ position: "fixed", ...place, width }}>
      {children}
    </div>,
    document.body,
  );
}
