// The cover preview of the configure dialog: each candidate address is fetched in turn, bypassing the cache so a
// replaced file shows at once; the diagnostic line says how each one fared.
import { useEffect, useState } from "react";
import { localFileAddress } from "../../../client/core";

const isWeb = (value: string) => /^https?:\/\//i.test(value);

export function coverCandidates(coverPath: string, entryCoverUrl: string | null, now: number) {
  const candidates: { label: string; address: string }[] = [];
  const path = coverPath.trim();
  if (isWeb(path)) candidates.push({ label: "远程路径", address: path });
  else if (path !== "") {
    const address = localFileAddress(path);
    if (address) {
      const url = new URL(address, window.location.href);
      url.searchParams.set("_", `c${now}`);
      candidates.push({ label: "本地", address: url.toString() });
    }
  }
  if (entryCoverUrl && isWeb(entryCoverUrl) && entryCoverUrl !== path) candidates.push({ label: "网络", address: entryCoverUrl });
  return candidates;
}

export interface CoverPreview {
  image: string | null;
  failed: boolean;
  diagnostic: string;
  markFailed: () => void;
}

export function useCoverPreview(coverPath: string, entryCoverUrl: string | null): CoverPreview {
  const [state, setState] = useState({ image: null as string | null, failed: false, diagnostic: "" });
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    setState({ image: null, failed: false, diagnostic: "" });
    void (async () => {
      let diagnostic = "";
      for (const candidate of coverCandidates(coverPath, entryCoverUrl, Date.now())) {
        try {
          const response = await fetch(candidate.address, { cache: "no-store" });
          if (!response.ok) {
            diagnostic += `${candidate.label}:HTTP${response.status} `;
            continue;
          }
          const body = await response.blob();
          if (body.size === 0) {
            diagnostic += `${candidate.label}:空响应 `;
            continue;
          }
          diagnostic += `${candidate.label}:OK(${body.size})`;
          if (!live) return;
          made = URL.createObjectURL(body);
          setState({ image: made, failed: false, diagnostic });
          return;
        } catch {
          diagnostic += `${candidate.label}:异常 `;
        }
      }
      if (live) setState({ image: null, failed: true, diagnostic });
    })();
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [coverPath, entryCoverUrl]);
  return { ...state, markFailed: () => setState((previous) => ({ ...previous, failed: true, image: null })) };
}
