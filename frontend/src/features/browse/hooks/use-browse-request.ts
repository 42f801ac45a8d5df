// The AI panel's request to open an address in the browsing view: the root switches to the browse screen and
// waits up to 8 s for the screen to say whether the address opened.
import { useCallback, useRef, useState } from "react";
import { useEventSubscription } from "../../../lib/use-event-subscription";

export const kBrowseAnswerTimeoutMs = 8000;
export const kBrowseFailedText = "内嵌浏览器未能打开";

export interface BrowseRequest {
  url: string;
  nonce: number;
}

interface Waiting {
  nonce: number;
  settle: (ok: boolean) => void;
}

export function useBrowseRequest(showBrowse: () => void) {
  const [request, setRequest] = useState<BrowseRequest | null>(null);
  const counter = useRef(0);
  const waiting = useRef<Waiting | null>(null);

  const openInBrowsingView = useCallback(
    (url: string) =>
      new Promise<void>((resolve, reject) => {
        // A newer request takes the place of a waiting one, whose caller hears that it failed.
        waiting.current?.settle(false);
        showBrowse();
        counter.current += 1;
        const nonce = counter.current;
        const timer = setTimeout(() => settle(false), kBrowseAnswerTimeoutMs);
        const settle = (ok: boolean) => {
          clearTimeout(timer);
          if (waiting.current?.nonce === nonce) waiting.current = null;
          if (ok) resolve();
          else reject(new Error(kBrowseFailedText));
        };
        waiting.current = { nonce, settle };
        setRequest({ url, nonce });
      }),
    [showBrowse],
  );

  const answerBrowseRequest = useCallback((nonce: number, ok: boolean) => {
    if (waiting.current?.nonce === nonce) waiting.current.settle(ok);
  }, []);

  return { request, openInBrowsingView, answerBrowseRequest };
}

// An nxm link opened on the desktop (a second start hands it over): the browse screen shows and its view's
// navigation hands the link to the back end, which starts the download.
export function useNxmLinks(openInBrowsingView: (url: string) => Promise<void>): void {
  useEventSubscription("desktop://nxm-link", (payload) => {
    const url = payload && typeof payload.url === "string" ? payload.url : "";
    if (url !== "") openInBrowsingView(url).catch(() => {});
  });
}
