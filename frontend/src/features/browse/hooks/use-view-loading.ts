// The browsing view's loading cover: shown while the view navigates, taken away when the view reports the page
// (or after eight seconds at the latest, when the view is shown as it stands if it may be seen).
import { useCallback, useRef, useState } from "react";
import { showBrowseWebview } from "../../../client/commands";

export const kLoadingFallbackMs = 8000;

export interface ViewLoading {
  loading: boolean;
  startLoading: () => void;
  stopLoading: () => void;
}

export function useViewLoading(mayShow: () => boolean): ViewLoading {
  const [loading, setLoading] = useState(false);
  const fallbackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopFallback = useCallback(() => {
    if (fallbackTimer.current !== null) clearTimeout(fallbackTimer.current);
    fallbackTimer.current = null;
  }, []);

  const startLoading = useCallback(() => {
    setLoading(true);
    stopFallback();
    fallbackTimer.current = setTimeout(() => {
      fallbackTimer.current = null;
      setLoading(false);
      if (mayShow()) showBrowseWebview().catch(() => {});
    }, kLoadingFallbackMs);
  }, [mayShow, stopFallback]);

  const stopLoading = useCallback(() => {
    stopFallback();
    setLoading(false);
  }, [stopFallback]);

  return { loading, startLoading, stopLoading };
}
