// How loudly the page warns of the selected game's mod conflicts: the persisted conflicts when there are any,
// else the last analysis; off when the user turned the alert off.
import { useCallback, useState } from "react";
import { readText, writeText } from "../../../client/local-store";
import { conflictAlertLevel } from "../../../components/ui/toolbar-button";
import { useConflictQueries } from "../api/mod-queries";

export const kConflictAlertKey = "korvel.conflictAlertEnabled";

export function readConflictAlertEnabled(): boolean {
  const stored = readText(kConflictAlertKey);
  return stored !== "0" && stored !== "false";
}

function countConflicts(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (value && typeof value === "object") {
    const conflicts = (value as { conflicts?: unknown }).conflicts;
    if (Array.isArray(conflicts)) return conflicts.length;
  }
  return 0;
}

// While the alert is off the page fetches no conflicts on its own; the conflict check still fills the analysis.
export function useConflictAlert(gameId: string, onModsScreen: boolean) {
  const [enabled, setEnabledState] = useState(readConflictAlertEnabled);
  const conflicts = useConflictQueries(gameId, enabled && onModsScreen);
  const persistedCount = countConflicts(conflicts.persisted.data);
  const count = persistedCount !== 0 ? persistedCount : countConflicts(conflicts.analysis.data);
  const setEnabled = useCallback((next: boolean) => {
    writeText(kConflictAlertKey, next ? "1" : "0");
    setEnabledState(next);
  }, []);
  return { count, level: conflictAlertLevel(enabled, count), enabled, setEnabled, analysis: conflicts.analysis.data };
}
