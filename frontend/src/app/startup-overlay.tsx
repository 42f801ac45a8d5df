// The startup overlay continues the boot page's look while the first answers load. The two together stay at least
// 520 ms from the navigation, so that a quick start does not flash the first screen in half-drawn; the wait runs
// beside the script's start and the first answers rather than after them, so a start slower than that pays nothing.
import { useEffect, useState } from "react";

export const kOverlayLingerMs = 520;
export const kOverlayFadeMs = 260;

export interface OverlayInputs {
  modStateLoading: boolean;
  shellStateLoading: boolean;
}

export function overlayLine({ modStateLoading, shellStateLoading }: OverlayInputs): string {
  if (modStateLoading) return "正在加载 MOD 索引...";
  if (shellStateLoading) return "正在读取窗口和存储设置...";
  return "正在打开工作台...";
}

// "shown" while loading and until 520 ms after the navigation; "fading" while it fades out; "gone" after that.
export type OverlayPhase = "shown" | "fading" | "gone";

export function useStartupOverlay(inputs: OverlayInputs): OverlayPhase {
  const loading = inputs.modStateLoading || inputs.shellStateLoading;
  const [phase, setPhase] = useState<OverlayPhase>("shown");
  const [lingered, setLingered] = useState(false);

  useEffect(() => {
    // The page's clock starts with the navigation, when the boot page's look was first drawn.
    const linger = setTimeout(() => setLingered(true), Math.max(0, kOverlayLingerMs - performance.now()));
    return () => clearTimeout(linger);
  }, []);

  useEffect(() => {
    if (loading) setPhase("shown");
    else if (lingered) setPhase((current) => (current === "shown" ? "fading" : current));
  }, [loading, lingered]);

  useEffect(() => {
    if (phase !== "fading") return;
    const fade = setTimeout(() => setPhase("gone"), kOverlayFadeMs);
    return () => clearTimeout(fade);
  }, [phase]);

  return phase;
}

export function StartupOverlay({ phase, line, loading }: { phase: OverlayPhase; line: string; loading: boolean }) {
  if (phase === "gone") return null;
  return (
    <div className={`startup-overlay ${phase === "fading" ? "startup-overlay--fading" : ""}`} data-testid="startup-overlay">
      <div className="startup-overlay__card">
        <span className="spinner-ring spinner-ring--large" aria-hidden="true" />
        <div className="startup-overlay__title">Korvel</div>
        <div className="startup-overlay__line">{line}</div>
        <div className={`startup-overlay__bar ${loading ? "startup-overlay__bar--running" : ""}`}>
          <span />
        </div>
        <div className="startup-overlay__hint">大量 MOD 首次索引时会自动分段加载</div>
      </div>
    </div>
  );
}
