// The text tone the background asks for, analysed again whenever the media changes. A slower, older analysis
// never replaces a newer one; without media the last tone is kept.
import { useEffect, useState } from "react";
import { analyseTone, type Tone } from "../tone";

export function useBackgroundTone(
  path: string | null,
  url: string | null,
  isVideo: boolean,
  analyse: (url: string, isVideo: boolean) => Promise<Tone> = analyseTone,
): Tone {
  const [tone, setTone] = useState<Tone>("light");
  useEffect(() => {
    if (!path || !url) return;
    let stale = false;
    void analyse(url, isVideo).then((next) => {
      if (!stale) setTone(next);
    });
    return () => {
      stale = true;
    };
  }, [path, url, isVideo, analyse]);
  return tone;
}
