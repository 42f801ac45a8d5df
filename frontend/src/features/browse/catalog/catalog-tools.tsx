// The catalogue's search box and its sort menu, which closes on a press outside it or on Escape.
import { useEffect, useRef, useState } from "react";
import { kCatalogSortChoices, type CatalogSort } from "../catalog-format";
import type { CatalogSearch } from "./use-catalog-search";

export function CatalogSearchBox({ search }: { search: CatalogSearch }) {
  const { text, setText, applyNow, clearSearch } = search;
  return (
    <span className="catalog-search">
      <input
        type="search"
        aria-label="搜索模组"
        placeholder="搜索 mod…"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") applyNow();
          else if (event.key === "Escape") clearSearch();
        }}
      />
      {text ? (
        <button type="button" className="catalog-search__clear" title="清除搜索" onClick={clearSearch}>
          ×
        </button>
      ) : null}
    </span>
  );
}

export function CatalogSortMenu({ sort, disabled, onSort }: { sort: CatalogSort; disabled: boolean; onSort: (sort: CatalogSort) => void }) {
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const chosen = kCatalogSortChoices.find((choice) => choice.value === sort);
  return (
    <div className="catalog-sort" ref={menu}>
      <button type="button" title="选择排序方式" disabled={disabled} onClick={() => setOpen((now) => !now)}>
        排序 {chosen ? chosen.label : "排序"}
      </button>
      {open ? (
        <ul className="catalog-sort__menu" role="menu">
          {kCatalogSortChoices.map((choice) => (
            <li key={choice.value}>
              <button
                type="button"
                role="menuitem"
                title={choice.hint}
                onClick={() => {
                  onSort(choice.value);
                  setOpen(false);
                }}
              >
                {choice.value === sort ? "✓ " : ""}
                {choice.label}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
