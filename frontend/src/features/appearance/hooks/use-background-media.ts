// Loads the background file as bytes through the back end into a temporary object address, and writes every step
// to the back end's log: a background that does not show is hard to diagnose from the user's description alone.
import { useEffect, useEffectEvent, useState } from "react";
import { getBackgroundMediaBytes, logBackgroundMediaEvent } from "../../../client/commands";
import { isDesktopShell, localFileAddress } from "../../../client/core";
import { errorText } from "../../../lib/error-text";
import { isDirectMediaAddress, mediaKind } from "../media-kind";

export interface MediaResult {
  url: string | null;
  error: string | null;
}

interface Published extends MediaResult {
  key: string;
}

const kNone: MediaResult = { url: null, error: null };

export function mediaRequestKey(path: string, nonce: number): string {
  return `${path}\u0000${nonce}`;
}

function toBlobPart(bytes: unknown): BlobPart {
  if (bytes instanceof ArrayBuffer || bytes instanceof Blob) return bytes;
  if (ArrayBuffer.isView(bytes)) return bytes as ArrayBufferView<ArrayBuffer>;
  if (Array.isArray(bytes)) return new Uint8Array(bytes);
  throw new Error("背景媒体的数据无法读取。");
}

function byteLength(part: BlobPart): number {
  if (part instanceof Blob) return part.size;
  if (part instanceof ArrayBuffer) return part.byteLength;
  return (part as ArrayBufferView).byteLength;
}

// `onError` receives the failure's own text, empty when it has none.
export function useBackgroundMedia(path: string | null, nonce: number, onError: (text: string) => void): MediaResult {
  const [published, setPublished] = useState<Published | null>(null);
  const key = path ? mediaRequestKey(path, nonce) : null;
  // The root's notice is told of a failure; a new notice function does not restart a load.
  const report = useEffectEvent((text: string) => onError(text));

  useEffect(() => {
    if (!path || key === null) return;
    const { extension, mimeType } = mediaKind(path);
    if (isDirectMediaAddress(path)) {
      void logBackgroundMediaEvent("external-url", { path, extension });
      setPublished({ key, url: path, error: null });
      return;
    }
    let stale = false;
    let objectUrl: string | null = null;
    void logBackgroundMediaEvent("load-bytes-start", {
      path,
      extension,
      mimeType,
      cacheNonce: nonce,
      fallbackUrlPresent: isDesktopShell() && localFileAddress(path) !== null,
    });
    getBackgroundMediaBytes().then(
      (bytes) => {
        if (stale) return;
        try {
          const part = toBlobPart(bytes);
          objectUrl = URL.createObjectURL(new Blob([part], { type: mimeType }));
          void logBackgroundMediaEvent("load-bytes-success", {
            path,
            extension,
            mimeType,
            byteLength: byteLength(part),
            objectUrlPrefix: objectUrl.slice(0, 32),
          });
          setPublished({ key, url: objectUrl, error: null });
        } catch (error) {
          fail(error);
        }
      },
      (error: unknown) => {
        if (!stale) fail(error);
      },
    );
    function fail(error: unknown) {
      const message = errorText(error);
      void logBackgroundMediaEvent("load-bytes-failed", { path, extension, message });
      setPublished({ key: key!, url: null, error: message });
      report(message);
    }
    return () => {
      stale = true;
      if (objectUrl) {
        void logBackgroundMediaEvent("object-url-revoke", { path, objectUrlPrefix: objectUrl.slice(0, 32) });
        URL.revokeObjectURL(objectUrl);
      }
    };
  }, [key, path, nonce]);

  if (!key || published?.key !== key) return kNone;
  return { url: published.url, error: published.error };
}
