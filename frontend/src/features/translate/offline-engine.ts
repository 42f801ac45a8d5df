// The offline translation engine runs in a worker with its packaged model; until that engine is part of the
// page, every translation fails with the not-built text, so nothing is ever reported as translated.
import type { ModTextTranslator } from "./localizer";

export const kEngineNotBuiltText = "该功能尚未构建：离线翻译";

export function createOfflineTranslator(onIdle: (error: string | null) => void): ModTextTranslator {
  const unavailable = () => Promise.reject(new Error(kEngineNotBuiltText));
  return {
    isEngineWarm: () => false,
    translateModName: unavailable,
    translateModDescription: unavailable,
    setLocalizeBatch: () => {},
    setLocalizeIdle: onIdle,
  };
}
