// The root's share of the background: the media behind the window, the analysed text tone, the slider's live
// value and the shell element's classes and style variables that follow from them.
import { useCallback, useMemo, useState } from "react";
import type { DesktopShellSettings } from "../../../client/types";
import type { Notify } from "../../../lib/notices";
import type { BackgroundLayerProps } from "../components/background-layer";
import { mediaKind } from "../media-kind";
import { shellAppearance, type ShellAppearance } from "../shell-appearance";
import { effectiveTone, type Tone } from "../tone";
import { useBackgroundMedia } from "./use-background-media";
import { useBackgroundTone } from "./use-background-tone";

export const kMediaFailedText = "背景媒体加载失败，请重新选择。";

export interface AppearanceState {
  // The background path in effect, null for none.
  path: string | null;
  isVideo: boolean;
  tone: Tone;
  override: number | null;
  setOverride: (value: number | null) => void;
  shell: ShellAppearance;
  // Null while there is nothing to draw.
  layer: BackgroundLayerProps | null;
}

export function useAppearance(
  settings: Partial<DesktopShellSettings> | undefined,
  backgroundNonce: number,
  notify: Notify,
): AppearanceState {
  const [override, setOverride] = useState<number | null>(null);
  const path = typeof settings?.backgroundImagePath === "string" && settings.backgroundImagePath ? settings.backgroundImagePath : null;
  const isVideo = path ? mediaKind(path).isVideo : false;
  const onError = useCallback((text: string) => notify(text || kMediaFailedText, "error", "settings", 5000), [notify]);
  const media = useBackgroundMedia(path, backgroundNonce, onError);
  const analysed = useBackgroundTone(path, media.url, isVideo);
  const tone = effectiveTone(settings?.backgroundTextMode, analysed);
  const hasMedia = path !== null && media.url !== null;
  const shell = useMemo(
    () => shellAppearance({ hasMedia, opacity: settings?.backgroundOpacity, override, tone }),
    [hasMedia, settings?.backgroundOpacity, override, tone],
  );
  const layer =
    path !== null && media.url !== null
      ? { path, url: media.url, isVideo, muted: settings?.backgroundMediaMuted !== false, overlay: shell.overlay }
      : null;
  return { path, isVideo, tone, override, setOverride, shell, layer };
}
