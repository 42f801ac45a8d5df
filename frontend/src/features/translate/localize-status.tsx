// The small panel at the right end of the mods header that follows an offline translation run.
import { useEffect, useState } from "react";
import "./localize-status.css";
import { setLocalizeIdle, subscribeLocalizeProgress, type LocalizeProgress } from "./offline-engine";

const kFailedShownMs = 8_000;

function elapsedText(startedAt: number | null, now: number): string {
  const seconds = Math.max(0, Math.floor((now - (startedAt ?? now)) / 1000));
  return seconds < 60 ? `${seconds}秒` : `${Math.floor(seconds / 60)}分${seconds % 60}秒`;
}

function sizeText(bytes: number): string {
  if (bytes <= 0) return "";
  return bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)}MB` : `${Math.round(bytes / 1024)}KB`;
}

export function LocalizeStatus() {
  const [progress, setProgress] = useState<LocalizeProgress | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => subscribeLocalizeProgress(setProgress), []);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);

  const failed = progress?.phase === "idle" && progress.error !== null;
  useEffect(() => {
    if (!failed) return;
    const timer = setTimeout(() => setLocalizeIdle(null), kFailedShownMs);
    return () => clearTimeout(timer);
  }, [failed]);

  if (!progress || !(progress.phase === "infer" || failed)) return null;
  const { batch } = progress;
  const files = Object.values(progress.files);
  const loaded = files.reduce((sum, file) => sum + file.loaded, 0);
  const total = files.reduce((sum, file) => sum + file.total, 0);
  const ratio = batch ? Math.min(1, batch.current / Math.max(1, batch.total)) : total > 0 ? loaded / total : null;
  const line = failed
    ? batch?.detail || progress.error
    : batch?.fileName || batch?.detail || progress.stage;
  const count = batch ? `${batch.current}/${batch.total}` : total > 0 ? `${sizeText(loaded)}/${sizeText(total)}` : "";

  return (
    <div
      className={`localize-status ${failed ? "localize-status--failed" : ""}`}
      data-testid="localize-status"
      title={batch?.fileName}
    >
      <div className="localize-status__title">
        {failed ? (
          <>
            <span className="localize-status__mark">!</span>本地翻译失败
          </>
        ) : (
          <>
            <span className="localize-status__spinner" aria-hidden="true" />
            本地翻译进行中 <span className="localize-status__time">{elapsedText(progress.startedAt, now)}</span>
          </>
        )}
      </div>
      <div className="localize-status__bar">
        <div
          className={`localize-status__fill ${ratio === null ? "localize-status__fill--sweep" : ""}`}
          style={ratio === null ? undefined : { width: `${Math.round(ratio * 100)}%` }}
        />
      </div>
      <div className="localize-status__line">
        <span className={failed ? "localize-status__text--clamped" : undefined}>{line}</span>
        {count ? <span className="localize-status__count">{count}</span> : null}
      </div>
    </div>
  );
}
