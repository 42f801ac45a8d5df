// The catalogue's search: what is typed, and the keyword the list is asked with, which follows the typing 400 ms
// after its last change (at once on Enter; Escape or the clear button empty both).
import { useEffect, useRef, useState } from "react";

export const kSearchDelayMs = 400;

export interface CatalogSearch {
  text: string;
  setText: (text: string) => void;
  keyword: string;
  applyNow: () => void;
  clearSearch: () => void;
}

export function useCatalogSearch(): CatalogSearch {
  const [text, setText] = useState("");
  const [keyword, setKeyword] = useState("");
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setKeyword(text.trim()), kSearchDelayMs);
    searchTimer.current = timer;
    return () => clearTimeout(timer);
  }, [text]);
  const applyNow = () => {
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    setKeyword(text.trim());
  };
  const clearSearch = () => {
    setText("");
    setKeyword("");
  };
  return { text, setText, keyword, applyNow, clearSearch };
}
