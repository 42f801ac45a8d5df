// The entries the whole page stands on: the app summary, the shell state, the mod manager state and the library's
// counts, and the endpoints record with the content backend's address it names. The start-up overlay and the
// handshake with the desktop shell follow the first fetches; a failed base entry is told as a notice.
import { useEffect, useEffectEvent, useMemo } from "react";
import { resolveBackendBaseUrl } from "../client/content-backend";
import { buildContentConfig } from "../client/content-config";
import { useEndpoints } from "../client/endpoints";
import { useModManagerState } from "../features/games/api/game-queries";
import { useModCountSummary } from "../features/home/api/home-queries";
import { useAppSummary, useShellState } from "../features/shell/api/shell-queries";
import { errorText } from "../lib/error-text";
import type { Notify } from "../lib/notices";
import { useFrontendReadyHandshake } from "./handshake";
import { useStartupOverlay } from "./startup-overlay";

// A base entry that fails after its retry leaves the screens without data; the user is told why, so that an empty
// screen is never taken for an empty library.
function useFailureNotice(entry: { isError: boolean; error: unknown; errorUpdatedAt: number }, notify: Notify) {
  const tell = useEffectEvent(() => {
    if (entry.isError) notify(errorText(entry.error) || "读取后端数据失败。", "error", "workspace");
  });
  // Once for each failure: the time of the latest error marks a new one.
  useEffect(() => tell(), [entry.errorUpdatedAt]);
}

export function useBaseEntries(notify: Notify) {
  const appSummary = useAppSummary();
  const shellState = useShellState();
  const modManagerState = useModManagerState();
  const modCountSummary = useModCountSummary();
  // The content backend's requests wait for the endpoints record, which names its address.
  const endpoints = useEndpoints();
  const backendBase = useMemo(() => (endpoints ? resolveBackendBaseUrl(buildContentConfig(endpoints)) : ""), [endpoints]);

  const modStateLoading = modManagerState.data === undefined && modManagerState.isFetching;
  const shellStateLoading = shellState.data === undefined && shellState.isFetching;
  const overlayPhase = useStartupOverlay({ modStateLoading, shellStateLoading });
  useFrontendReadyHandshake(modManagerState.data !== undefined);
  useFailureNotice(appSummary, notify);
  useFailureNotice(shellState, notify);
  useFailureNotice(modManagerState, notify);

  return {
    appSummary,
    shellState,
    modManagerState,
    modCountSummary,
    endpoints,
    backendBase,
    modStateLoading,
    shellStateLoading,
    overlayPhase,
  };
}
