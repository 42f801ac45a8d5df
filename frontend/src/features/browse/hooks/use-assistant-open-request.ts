// The assistant's request to open an address in the browsing view: tried every 250 ms, since the view may still be
// on its way, and answered once with whether it opened. A request is known by its nonce; its address comes with it.
import { useEffect, type RefObject } from "react";
import { navigateBrowseWebview } from "../../../client/commands";
import type { BrowseRequest } from "./use-browse-request";

export const kRequestAttempts = 20;
export const kRequestIntervalMs = 250;

export interface OpenRequestHandlers {
  native: boolean;
  // Switches to web mode, where the view shows.
  chooseWebMode: () => void;
  onRequestAnswered: (nonce: number, opened: boolean) => void;
}

// `latest` holds the screen's handlers as of the last render.
export function useAssistantOpenRequest(inShell: boolean, request: BrowseRequest | null, latest: RefObject<OpenRequestHandlers>) {
  const requestNonce = request?.nonce;
  const requestUrl = request?.url;
  useEffect(() => {
    if (!inShell || requestNonce === undefined || requestUrl === undefined) return;
    if (latest.current.native) latest.current.chooseWebMode();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const attempt = (left: number) => {
      timer = setTimeout(() => {
        navigateBrowseWebview(requestUrl).then(
          () => {
            if (!stopped) latest.current.onRequestAnswered(requestNonce, true);
          },
          () => {
            if (stopped) return;
            if (left > 1) attempt(left - 1);
            else latest.current.onRequestAnswered(requestNonce, false);
          },
        );
      }, kRequestIntervalMs);
    };
    attempt(kRequestAttempts);
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [inShell, requestNonce, requestUrl, latest]);
}
