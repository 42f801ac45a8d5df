// The game the screens work on: the one stored from the last choice while it exists, else the first game.
import { useCallback, useEffect, useState } from "react";
import { readText, writeText } from "../../../client/local-store";
import type { GameView } from "../../../client/types";

export const kSelectedGameKey = "korvel.selectedGameId";

export function resolveSelectedGame(games: GameView[], storedId: string): GameView | null {
  return games.find((game) => game.id === storedId) ?? games[0] ?? null;
}

export function useSelectedGame(games: GameView[]) {
  const [storedGameId, setStoredGameId] = useState(() => readText(kSelectedGameKey) ?? "");
  const selectedGame = resolveSelectedGame(games, storedGameId);
  const selectedGameId = selectedGame?.id ?? "";

  useEffect(() => {
    if (selectedGameId !== "") writeText(kSelectedGameKey, selectedGameId);
  }, [selectedGameId]);

  const selectGame = useCallback((id: string) => {
    setStoredGameId(id);
    if (id !== "") writeText(kSelectedGameKey, id);
  }, []);

  return { selectedGame, selectedGameId, selectGame };
}
