import { useEffect, useRef, useState } from "react";
import { LoadingCard } from "./loading-card";

export interface ContentFrameProps {
  src: string;
  title: string;
  loadingTitle?: string;
  slowTitle?: string;
  slowThresholdMs?: number;
  timeoutMs?: number;
  readyDelayMs?: number;
  allow?: string;
  allowFullScreen?: boolean;
  referrerPolicy?: React.HTMLAttributeReferrerPolicy;
  // Tells whether anything answers at the address (the default asks the network).
  probe?: (src: string, signal: AbortSignal) => Promise<boolean>;
}

type FrameState = "loading" | "ready" | "error";

// Whether anything answers at the address. A browser fires the frame's load event on its own error page too
// ("cannot reach this site"), and a cross-origin frame's document cannot be read, so the load event alone never
// tells a site from that page. A no-cors request gets an opaque answer from any server that answered and fails
// only when nothing could be reached; the frame counts as loaded only when both have come.
export async function probeAddress(src: string, signal: AbortSignal): Promise<boolean> {
  if (typeof fetch !== "function") return true;
  try {
    await fetch(src, { mode: "no-cors", cache: "no-store", credentials: "omit", signal });
    return true;
  } catch {
    return false;
  }
}

export function ContentFrame({
  src,
  title,
  loadingTitle = "正在加载...",
  slowTitle = "加载较慢，请稍候…",
  slowThresholdMs = 8000,
  timeoutMs = 25000,
  readyDelayMs = 400,
  allow,
  allowFullScreen,
  referrerPolicy,
  probe = probeAddress,
}: ContentFrameProps) {
  // Without an address there is nothing that could load: the frame fails at once and stays failed on reload.
  const missing = src.trim() === "";
  const [generation, setGeneration] = useState(0);
  const [failed, setFailed] = useState(missing);
  const [loaded, setLoaded] = useState(false);
  const [reached, setReached] = useState(false);
  const [slow, setSlow] = useState(false);
  const readyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const state: FrameState = failed ? "error" : loaded && reached ? "ready" : "loading";
  const stateRef = useRef(state);
  stateRef.current = state;
  const probeRef = useRef(probe);
  probeRef.current = probe;

  useEffect(() => {
    setLoaded(false);
    setReached(false);
    setSlow(false);
    if (missing) {
      setFailed(true);
      return;
    }
    setFailed(false);
    const probing = new AbortController();
    void probeRef.current(src, probing.signal).then((answered) => {
      if (probing.signal.aborted) return;
      if (answered) setReached(true);
      else setFailed(true);
    });
    const slowTimer = setTimeout(() => setSlow(true), slowThresholdMs);
    const timeout = setTimeout(() => {
      if (stateRef.current === "loading") setFailed(true);
    }, timeoutMs);
    return () => {
      probing.abort();
      clearTimeout(slowTimer);
      clearTimeout(timeout);
      clearTimeout(readyTimer.current);
    };
  }, [src, missing, generation, slowThresholdMs, timeoutMs]);

  const onLoad = () => {
    clearTimeout(readyTimer.current);
    if (readyDelayMs <= 0) setLoaded(true);
    else readyTimer.current = setTimeout(() => setLoaded(true), readyDelayMs);
  };

  const reload = () => setGeneration((value) => value + 1);

  return (
    <div className="content-frame">
      {missing ? null : (
        <iframe
          key={generation}
          className="content-frame__frame"
          style={{ visibility: state === "ready" ? "visible" : "hidden" }}
          src={src}
          title={title}
          allow={allow}
          allowFullScreen={allowFullScreen}
          referrerPolicy={referrerPolicy}
          onLoad={onLoad}
          onError={() => setFailed(true)}
        />
      )}
      {state === "ready" ? null : (
        <div className="content-frame__overlay">
          {state === "error" ? (
            <div className="content-frame__error">
              <div>资源加载失败或超时</div>
              <button type="button" className="button button--secondary" onClick={reload}>
                重新加载
              </button>
            </div>
          ) : (
            <div className="content-frame__loading">
              <LoadingCard variant="inline" title={loadingTitle} subtitle={slow ? slowTitle : undefined} />
              {slow ? (
                <button type="button" className="button button--secondary" onClick={reload}>
                  重新加载
                </button>
              ) : null}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
