// A drop-down choice of a few fixed options: a press outside or Escape closes it, a pick closes it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import "./rules-table.css";

export interface ChoiceOption<T extends string> {
  value: T;
  label: ReactNode;
  // Shown when the button names the current choice; the label when absent.
  title?: string;
}

export interface ChoiceListProps<T extends string> {
  value: string;
  options: readonly ChoiceOption<T>[];
  onChange: (value: T) => void;
}

export function ChoiceList<T extends string>({ value, options, onChange }: ChoiceListProps<T>) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const current = options.find((option) => option.value === value);
  return (
    <div className="choice" ref={box}>
      <button type="button" className="choice__button" aria-haspopup="listbox" onClick={() => setOpen(!open)}>
        {current ? (current.title ?? current.label) : "请选择…"}
      </button>
      {open ? (
        <ul className="choice__list" role="listbox">
          {options.map((option) => (
            <li key={option.value} role="option" aria-selected={option.value === value}>
              <button
                type="button"
                onClick={() => {
                  onChange(option.value);
                  setOpen(false);
                }}
              >
                {option.label}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
