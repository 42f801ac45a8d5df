// Counts the mod file tasks in flight (imports, batch actions, type changes, restores of the game environment or
// of a save backup); the desktop update waits until none is left.
import { useCallback, useState } from "react";

export function useModFileWork() {
  const [running, setRunning] = useState(0);
  const track = useCallback(<T,>(work: Promise<T>): Promise<T> => {
    setRunning((count) => count + 1);
    return work.finally(() => setRunning((count) => count - 1));
  }, []);
  return { busy: running > 0, track };
}
