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
}

type FrameState = "loading" | "ready" | "error";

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
}: ContentFrameProps) {
  const [generation, setGeneration] = useState(0);
  const [state, setState] = useState<FrameState>(() => (src.trim() === "" ? "error" : "loading"));
  const [slow, setSlow] = useState(false);
  const readyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Without an address there is nothing that could load: the frame fails at once and stays failed on reload.
  const missing = src.trim() === "";

  useEffect(() => {
    if (missing) {
      setState("error");
      return;
    }
    setState("loading");
    setSlow(false);
    const slowTimer = setTimeout(() => setSlow(true), slowThresholdMs);
    const timeout = setTimeout(() => setState((current) => (current === "loading" ? "error" : current)), timeoutMs);
    return () => {
      clearTimeout(slowTimer);
      clearTimeout(timeout);
      clearTimeout(readyTimer.current);
    };
  }, [src, missing, generation, slowThresholdMs, timeoutMs]);

  const onLoad = () => {
    clearTimeout(readyTimer.current);
    if (readyDelayMs <= 0) setState("ready");
    else readyTimer.current = setTimeout(() => setState("ready"), readyDelayMs);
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
          onError={() => setState("error")}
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
