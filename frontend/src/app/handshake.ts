// Tells the desktop shell once that real content is painted, so it can show the hidden main window: two frames
// and 80 ms after the first mod manager state answer, or 1.5 s after mount, whichever comes first.
import { useEffect } from "react";
import { emitFrontendReady } from "../client/core";

export const kHandshakeFallbackMs = 1500;
export const kHandshakeSettleMs = 80;

function emit(): void {
  emitFrontendReady().catch((error: unknown) => console.warn("[frontend-ready] emit failed", error));
}

export function useFrontendReadyHandshake(modStateAnswered: boolean): void {
  useEffect(() => {
    const timer = setTimeout(emit, kHandshakeFallbackMs);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (!modStateAnswered) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        timer = setTimeout(emit, kHandshakeSettleMs);
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      clearTimeout(timer);
    };
  }, [modStateAnswered]);
}
