// The browse screen's notice line: a notice replaces the shown text, and each notice's own timer clears the line
// when it fires, whatever the line shows by then.
import { useCallback, useEffect, useRef, useState } from "react";

export const kNoticeMs = 5000;

export function useNoticeLine() {
  const [text, setText] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const show = useCallback((message: string, ms: number = kNoticeMs) => {
    setText(message);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setText(null);
    }, ms);
    timers.current.add(timer);
  }, []);

  useEffect(
    () => () => {
      for (const timer of timers.current) clearTimeout(timer);
    },
    [],
  );

  return { text, show };
}
