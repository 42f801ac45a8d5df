// The picture or video behind the whole window, with the protection layer over it. It takes no pointer input and
// is hidden from assistive technology. Every step of a video's life goes to the back end's log.
import { useEffect, useRef } from "react";
import { logBackgroundMediaEvent } from "../../../client/commands";
import "../appearance.css";

export interface BackgroundLayerProps {
  path: string;
  url: string;
  isVideo: boolean;
  muted: boolean;
  overlay: string | null;
}

function videoDetails(video: HTMLVideoElement, path: string, url: string, extra: Record<string, unknown> = {}) {
  return {
    path,
    urlPrefix: url.slice(0, 48),
    muted: video.muted,
    readyState: video.readyState,
    networkState: video.networkState,
    currentTime: video.currentTime,
    duration: Number.isFinite(video.duration) ? video.duration : null,
    videoWidth: video.videoWidth,
    videoHeight: video.videoHeight,
    errorCode: video.error?.code ?? null,
    errorMessage: video.error?.message || null,
    ...extra,
  };
}

const kVideoEvents = [
  ["loadedmetadata", "video-loaded-metadata"],
  ["loadeddata", "video-loaded-data"],
  ["canplay", "video-can-play"],
  ["playing", "video-playing"],
  ["stalled", "video-stalled"],
  ["waiting", "video-waiting"],
  ["error", "video-error"],
] as const;

function BackgroundVideo({ path, url, muted }: { path: string; url: string; muted: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    const handlers = kVideoEvents.map(([event, label]) => {
      const handler = () => void logBackgroundMediaEvent(label, videoDetails(video, path, url));
      video.addEventListener(event, handler);
      return () => video.removeEventListener(event, handler);
    });
    return () => handlers.forEach((remove) => remove());
  }, [path, url]);

  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    video.muted = muted;
    void logBackgroundMediaEvent("video-play-request", videoDetails(video, path, url));
    let started: Promise<void> | undefined;
    try {
      started = video.play();
    } catch (error) {
      started = Promise.reject(error);
    }
    // Some engines answer play() with nothing instead of a promise.
    Promise.resolve(started).then(
      () => void logBackgroundMediaEvent("video-play-success", videoDetails(video, path, url)),
      (error: unknown) =>
        void logBackgroundMediaEvent(
          "video-play-rejected",
          videoDetails(video, path, url, {
            message: error instanceof Error ? error.message : String(error),
            name: error instanceof Error ? error.name : null,
          }),
        ),
    );
  }, [muted, path, url]);

  return (
    <video
      ref={ref}
      className="background-layer__media"
      src={url}
      autoPlay
      loop
      playsInline
      preload="auto"
      muted={muted}
      data-testid="background-video"
    />
  );
}

export function BackgroundLayer({ path, url, isVideo, muted, overlay }: BackgroundLayerProps) {
  return (
    <div className="background-layer" aria-hidden="true" data-testid="background-layer">
      {isVideo ? (
        <BackgroundVideo path={path} url={url} muted={muted} />
      ) : (
        <img className="background-layer__media" src={url} alt="" draggable={false} />
      )}
      {overlay ? <div className="background-layer__overlay" style={{ background: overlay }} /> : null}
    </div>
  );
}
