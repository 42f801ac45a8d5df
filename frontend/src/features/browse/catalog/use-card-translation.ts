// Chinese names and summaries for the English cards of the native list, made one card after another by the
// page's offline engine and reported through the engine's shared progress record.
import { useEffect, useRef, useState } from "react";
import type { CatalogMod } from "../../../generated/commands";

// The offline translation as the root lends it (the translation feature's own operations and progress record).
export interface CardTranslator {
  isEnglishText: (text: string) => boolean;
  descriptionLooksEnglish: (text: string) => boolean;
  translateModName: (name: string, mode: "auto") => Promise<string | null>;
  translateModDescription: (text: string, mode: "auto") => Promise<string | null>;
  setBatch: (batch: { total: number; current: number; fileName: string; detail: string }) => void;
  endRun: () => void;
}

export interface CardTranslation {
  name?: string;
  summary?: string;
}

export const kCatalogTranslateKey = "mod-manager:catalog-translate";
const kBatchName = "模组库列表";
const kBatchDetail = "翻译名称与简介…";

export function useCardTranslation(
  translator: CardTranslator | null,
  on: boolean,
  cards: CatalogMod[] | null,
  sort: string,
  page: number,
) {
  const [translations, setTranslations] = useState<ReadonlyMap<string, CardTranslation>>(new Map());
  const known = useRef(new Map<string, CardTranslation>());
  const [activeRuns, setActiveRuns] = useState(0);
  const generation = useRef(0);

  useEffect(() => {
    if (!translator || !on || !cards || cards.length === 0) return;
    const todo = cards.filter((card) => !known.current.has(card.id));
    if (todo.length === 0) return;
    const run = ++generation.current;
    // A newer run (or the end of the switch) stops this one before its next card.
    let cancelled = false;
    setActiveRuns((n) => n + 1);
    translator.setBatch({ total: todo.length, current: 0, fileName: kBatchName, detail: kBatchDetail });
    void (async () => {
      try {
        for (const [index, card] of todo.entries()) {
          if (cancelled) break;
          const entry: CardTranslation = {};
          try {
            if (translator.isEnglishText(card.name)) {
              const name = await translator.translateModName(card.name, "auto");
              if (name) entry.name = name;
            }
            const summary = card.summary ?? "";
            if (translator.descriptionLooksEnglish(summary)) {
              const translated = await translator.translateModDescription(summary, "auto");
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
            translator.setBatch({ total: todo.length, current: index + 1, fileName: kBatchName, detail: kBatchDetail });
          }
        }
      } finally {
        // A run that a newer one replaced leaves the record to it.
        if (generation.current === run) translator.endRun();
        setActiveRuns((n) => n - 1);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [translator, on, cards, sort, page]);

  return { translations, translating: on && activeRuns > 0 };
}
