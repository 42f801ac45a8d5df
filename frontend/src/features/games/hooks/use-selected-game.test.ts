import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useSelectedGame } from "./use-selected-game";

const games = [
  { id: "g1", name: "Foo" },
  { id: "g2", name: "Bar" },
];

describe("the selected game", () => {
  it("replaces a stored game that no longer exists by the first game, and stores a choice", () => {
    localStorage.setItem("korvel.selectedGameId", "vanished");
    const { result } = renderHook(() => useSelectedGame(games));
    expect(result.current.selectedGameId).toBe("g1");
    expect(localStorage.getItem("korvel.selectedGameId")).toBe("g1");
    act(() => result.current.selectGame("g2"));
    expect(result.current.selectedGame?.name).toBe("Bar");
    expect(localStorage.getItem("korvel.selectedGameId")).toBe("g2");
  });

  it("selects nothing without games", () => {
    const { result } = renderHook(() => useSelectedGame([]));
    expect(result.current.selectedGame).toBeNull();
    expect(localStorage.getItem("korvel.selectedGameId")).toBeNull();
  });
});
