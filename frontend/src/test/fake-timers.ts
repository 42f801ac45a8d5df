// The page's timers under test: the kinds the screens use, and a way to let time pass in small steps so that
// every timer, frame and promise in between runs in its turn.
import { act } from "@testing-library/react";
import { vi } from "vitest";

export const kPageTimers = ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] as const;

export async function advance(ms: number, step = 10) {
  for (let passed = 0; passed < ms; passed += step) await act(() => vi.advanceTimersByTimeAsync(Math.min(step, ms - passed)));
}
