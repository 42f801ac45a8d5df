// The startup overlay continues the boot page's look while the first answers load, and lingers a moment so the
// first screen does not flash in half-drawn.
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

// "shown" while loading and for 520 ms after; "fading" while it fades out; "gone" after that.
export type OverlayPhase = "shown" | "fading" | "gone";

export function useStartupOverlay(inputs: OverlayInputs): OverlayPhase {
  const loading = inputs.modStateLoading || inputs.shellStateLoading;
  const [phase, setPhase] = useState<OverlayPhase>("shown");

  useEffect(() => {
    if (loading) {
      setPhase("shown");
      return;
    }
    const linger = setTimeout(() => setPhase("fading"), kOverlayLingerMs);
    return () => clearTimeout(linger);
  }, [loading]);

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
