// Translates a list of the user's mods and saves the results, one mod after another, through the offline
// translation engine. The engine reports its own progress; the localiser tells it which mod it is on.
import { updateModLocalization } from "../../client/commands";
import type { NoticeTone } from "../../components/ui/notice-toast";
import { errorText } from "../../lib/error-text";
import { isEngineWarm, setLocalizeBatch, setLocalizeIdle, type LocalizeBatch } from "./offline-engine";
import {
  descriptionLooksEnglish,
  translateModDescription,
  translateModName,
  type LocalizableMod,
  type TranslateMode,
} from "./mod-text";

// The part of the offline engine the localiser drives; tests hand in their own.
export interface ModTextTranslator {
  isEngineWarm(): boolean;
  translateModName(name: string, mode: TranslateMode): Promise<string | null>;
  translateModDescription(
    text: string,
    mode: TranslateMode,
    progress?: (done: number, total: number) => void,
  ): Promise<string | null>;
  setLocalizeBatch(batch: LocalizeBatch): void;
  setLocalizeIdle(error: string | null): void;
}

export const offlineTranslator: ModTextTranslator = {
  isEngineWarm,
  translateModName: (name, mode) => translateModName(name, mode),
  translateModDescription: (text, mode, progress) => translateModDescription(text, mode, progress),
  setLocalizeBatch,
  setLocalizeIdle,
};

export interface LocalizeOptions {
  force?: boolean;
  silent?: boolean;
}

export interface ModLocalizerDeps {
  translator: ModTextTranslator;
  notify: (message: string, tone: NoticeTone) => void;
  // The game's mod list as the save answered it.
  onSaved: (gameId: string, mods: unknown) => void;
  // The file names being translated now; rows show them as busy.
  inFlight: Set<string>;
  onInFlightChange: () => void;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const needs = (force: boolean, localized: unknown) =>
  force || text(localized).trim() === "" || descriptionLooksEnglish(text(localized));

export async function localizeMods(
  deps: ModLocalizerDeps,
  gameId: string,
  mods: LocalizableMod[],
  { force = false, silent = false }: LocalizeOptions = {},
): Promise<number> {
  const { translator, notify, inFlight } = deps;
  if (gameId === "" || mods.length === 0) return 0;
  const queue = mods.filter((mod) => !inFlight.has(mod.fileName));
  if (queue.length === 0) return 0;
  if (!silent && !translator.isEngineWarm()) notify("正在加载内置离线翻译模型（仅首次约 5~20 秒，请稍候）…", "info");
  for (const mod of queue) inFlight.add(mod.fileName);
  deps.onInFlightChange();

  const mode: TranslateMode = force ? "force" : "auto";
  let updated = 0;
  let skipped = 0;
  let failed = 0;
  let stoppedEarly = false;
  const messages: string[] = [];
  try {
    for (const [index, mod] of queue.entries()) {
      const batch = (detail: string) =>
        translator.setLocalizeBatch({ total: queue.length, current: index + 1, fileName: mod.fileName, detail });
      batch(translator.isEngineWarm() ? "翻译名称…" : "首次需加载模型（约 5~30 秒）…");
      try {
        const name = needs(force, mod.localizedName) ? await translator.translateModName(text(mod.name), mode) : null;
        batch("翻译描述…");
        const description = needs(force, mod.localizedDescription)
          ? await translator.translateModDescription(text(mod.description), mode, (done, total) =>
              batch(total > 0 ? `翻译描述 ${done}/${total} 行` : "翻译描述…"),
            )
          : null;
        if (name === null && description === null) {
          skipped += 1;
          continue;
        }
        batch("保存译文…");
        const game = await updateModLocalization({
          gameId,
          fileName: mod.fileName,
          ...(name !== null ? { localizedName: name } : {}),
          ...(description !== null ? { localizedDescription: description } : {}),
        });
        deps.onSaved(gameId, (game as { mods?: unknown } | null)?.mods);
        updated += 1;
      } catch (error) {
        failed += 1;
        const message = errorText(error);
        console.warn("[localize] 翻译 MOD 失败：", mod.fileName, error);
        if (message && !messages.includes(message)) messages.push(message);
        // An engine that never became warm (or was reset by the failure) fails every further mod the same way.
        if (!translator.isEngineWarm()) {
          stoppedEarly = true;
          break;
        }
      }
    }
  } finally {
    for (const mod of queue) inFlight.delete(mod.fileName);
    deps.onInFlightChange();
    translator.setLocalizeIdle(failed > 0 ? (messages[0] ?? "翻译失败") : null);
  }

  if (!silent) {
    const detail = messages[0] ? `（${messages[0]}）` : "";
    if (stoppedEarly) notify(`本地翻译引擎启动失败${detail}`, "error");
    else if (updated > 0) notify(force ? `翻译完成，已更新 ${updated} 个 MOD 的中文显示。` : `已自动翻译 ${updated} 个英文 MOD。`, "success");
    else if (failed > 0) notify(`本地翻译失败${detail}，可稍后右键重试。`, "error");
    else if (skipped > 0) notify("没有检测到需要翻译的英文内容。", "info");
  }
  return updated;
}
