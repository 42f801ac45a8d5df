// The header's refresh on the mods screen, with its busy flag for the button's "刷新中...".
import { useCallback, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import type { Notify } from "../../../lib/notices";
import { detectNewMods } from "../api/mod-queries";

export function useDetectNewMods(notify: Notify, renewImageNonce: () => void) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const latest = useRef({ notify, renewImageNonce });
  latest.current = { notify, renewImageNonce };
  const run = useCallback(
    async (gameId: string) => {
      setBusy(true);
      try {
        await detectNewMods(queryClient, gameId, {
          notify: (message, tone) => latest.current.notify(message, tone, "mod"),
          renewImageNonce: () => latest.current.renewImageNonce(),
        });
      } finally {
        setBusy(false);
      }
    },
    [queryClient],
  );
  return { run, busy };
}
