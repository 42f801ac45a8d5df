// Chinese names and summaries for the English cards of the native list, made one card after another by the
// page's offline engine and reported through the engine's shared progress record.
import { useEffect, useRef, useState } from "react";
import type { CatalogMod } from "../../../generated/commands";
import { descriptionLooksEnglish, isEnglishText, translateModDescription, translateModName } from "../../translate/mod-text";
import { getLocalizeProgress, setLocalizeBatch, setLocalizeIdle } from "../../translate/offline-engine";

export interface CardTranslation {
  name?: string;
  summary?: string;
}

export const kCatalogTranslateKey = "mod-manager:catalog-translate";
const kBatchName = "模组库列表";
const kBatchDetail = "翻译名称与简介…";

export function useCardTranslation(on: boolean, cards: CatalogMod[] | null, sort: string, page: number) {
  const [translations, setTranslations] = useState<ReadonlyMap<string, CardTranslation>>(new Map());
  const known = useRef(new Map<string, CardTranslation>());
  const [activeRuns, setActiveRuns] = useState(0);
  const generation = useRef(0);

  useEffect(() => {
    if (!on || !cards || cards.length === 0) return;
    const todo = cards.filter((card) => !known.current.has(card.id));
    if (todo.length === 0) return;
    const run = ++generation.current;
    // A newer run (or the end of the switch) stops this one before its next card.
    let cancelled = false;
    setActiveRuns((n) => n + 1);
    setLocalizeBatch({ total: todo.length, current: 0, fileName: kBatchName, detail: kBatchDetail });
    void (async () => {
      try {
        for (const [index, card] of todo.entries()) {
          if (cancelled) break;
          const entry: CardTranslation = {};
          try {
            if (isEnglishText(card.name)) {
              const name = await translateModName(card.name, "auto");
              if (name) entry.name = name;
            }
            const summary = card.summary ?? "";
            if (descriptionLooksEnglish(summary)) {
              const translated = await translateModDescription(summary, "auto");
              if (translated && translated !== summary) entry.summary = translated;
            }
          } catch (error) {
            console.error("模组库翻译失败", card.id, error);
            break;
          }
          // An empty entry too, so that the card is not tried again.
          known.current.set(card.id, entry);
          setTranslations(new Map(known.current));
          if (generation.current === run) {
            setLocalizeBatch({ total: todo.length, current: index + 1, fileName: kBatchName, detail: kBatchDetail });
          }
        }
      } finally {
        // A run that a newer one replaced leaves the record to it.
        if (generation.current === run && getLocalizeProgress().phase !== "idle") setLocalizeIdle();
        setActiveRuns((n) => n - 1);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [on, cards, sort, page]);

  return { translations, translating: on && activeRuns > 0 };
}
