// The detail panel's pictures: a small carousel, and a full-window viewer with zoom.
import { useEffect, useState, type MouseEvent, type WheelEvent } from "react";
import { previewAddresses, zoomButtonStep, zoomByWheel, zoomPercent, type PreviewSource } from "./preview-images";

export interface ModPreviewProps {
  mod: PreviewSource & { fileName?: unknown; enabled?: unknown };
  nonce: number;
}

function Dots({ count, current, onPick }: { count: number; current: number; onPick: (index: number) => void }) {
  return (
    <div className="mod-preview__dots">
      {Array.from({ length: count }, (_, index) => (
        <button
          key={index}
          type="button"
          aria-label={`查看第 ${index + 1} 张图片`}
          className={`mod-preview__dot ${index === current ? "mod-preview__dot--current" : ""}`}
          onClick={(event) => {
            event.stopPropagation();
            onPick(index);
          }}
        />
      ))}
    </div>
  );
}

// The parent gives this a key of the mod and the nonce, so a new mod or nonce starts afresh.
export function ModPreview({ mod, nonce }: ModPreviewProps) {
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const [index, setIndex] = useState(0);
  const [viewerOpen, setViewerOpen] = useState(false);
  const images = previewAddresses(mod, nonce).filter((address) => !failed.has(address));
  const current = index < images.length ? index : 0;
  const active = images[current];

  const step = (delta: number) => setIndex((current + delta + images.length) % images.length);
  const onError = () => {
    if (!active) return;
    console.warn("[mod-preview] image load failed", {
      fileName: mod.fileName,
      enabled: mod.enabled,
      activeImageUrl: active,
      assetCacheNonce: nonce,
      image: mod.image,
      imageFiles: Array.isArray(mod.imageFiles) ? mod.imageFiles.length : 0,
    });
    setFailed((previous) => new Set(previous).add(active));
  };

  if (!active) {
    return (
      <div className="mod-preview mod-preview--empty">
        <span>暂无预览图</span>
      </div>
    );
  }
  return (
    <div className="mod-preview">
      <button type="button" className="mod-preview__image" title="点击预览图片" onClick={() => setViewerOpen(true)}>
        <img src={active} alt="" onError={onError} />
        <span className="mod-preview__hint">点击预览</span>
      </button>
      {images.length > 1 ? (
        <>
          <button type="button" className="mod-preview__arrow mod-preview__arrow--prev" aria-label="上一张图片" onClick={() => step(-1)}>
            ‹
          </button>
          <button type="button" className="mod-preview__arrow mod-preview__arrow--next" aria-label="下一张图片" onClick={() => step(1)}>
            ›
          </button>
          <Dots count={images.length} current={current} onPick={setIndex} />
        </>
      ) : null}
      {viewerOpen ? (
        <ImageViewer images={images} index={current} onIndexChange={setIndex} onClose={() => setViewerOpen(false)} />
      ) : null}
    </div>
  );
}

export interface ImageViewerProps {
  images: readonly string[];
  index: number;
  onIndexChange: (index: number) => void;
  onClose: () => void;
}

const stop = (event: MouseEvent) => event.stopPropagation();

export function ImageViewer({ images, index, onIndexChange, onClose }: ImageViewerProps) {
  const [zoom, setZoom] = useState(1);

  useEffect(() => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = previous;
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
      else if (event.key === "+" || event.key === "=") setZoom((value) => zoomButtonStep(value, 1));
      else if (event.key === "-") setZoom((value) => zoomButtonStep(value, -1));
      else if (event.key === "0") setZoom(1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const onWheel = (event: WheelEvent) => {
    const delta = event.deltaY;
    setZoom((value) => zoomByWheel(value, delta));
  };
  const step = (delta: number) => onIndexChange((index + delta + images.length) % images.length);

  return (
    <div className="image-viewer" role="dialog" onClick={onClose} onWheel={onWheel}>
      <img
        className="image-viewer__image"
        src={images[index]}
        alt=""
        style={{ transform: `scale(${zoom})` }}
        onClick={stop}
      />
      <button type="button" className="image-viewer__close" aria-label="关闭图片预览" onClick={onClose}>
        ×
      </button>
      <div className="image-viewer__zoom" onClick={stop}>
        <button type="button" aria-label="缩小" onClick={() => setZoom((value) => zoomButtonStep(value, -1))}>
          -
        </button>
        <button type="button" aria-label="重置" onClick={() => setZoom(1)}>
          {zoomPercent(zoom)}
        </button>
        <button type="button" aria-label="放大" onClick={() => setZoom((value) => zoomButtonStep(value, 1))}>
          +
        </button>
      </div>
      {images.length > 1 ? (
        <div onClick={stop}>
          <button type="button" className="image-viewer__arrow image-viewer__arrow--prev" aria-label="上一张图片" onClick={() => step(-1)}>
            ‹
          </button>
          <button type="button" className="image-viewer__arrow image-viewer__arrow--next" aria-label="下一张图片" onClick={() => step(1)}>
            ›
          </button>
          <Dots count={images.length} current={index} onPick={onIndexChange} />
        </div>
      ) : null}
    </div>
  );
}
