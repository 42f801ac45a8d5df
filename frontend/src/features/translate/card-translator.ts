// What the browse screen's catalogue list needs of the offline translation: the tests of English text, the name
// and description operations, and the shared progress record. The root hands it to the browse screen.
import { descriptionLooksEnglish, isEnglishText, translateModDescription, translateModName } from "./mod-text";
import { getLocalizeProgress, setLocalizeBatch, setLocalizeIdle, type LocalizeBatch } from "./offline-engine";

export interface CardTranslator {
  isEnglishText: (text: string) => boolean;
  descriptionLooksEnglish: (text: string) => boolean;
  translateModName: (name: string, mode: "auto") => Promise<string | null>;
  translateModDescription: (text: string, mode: "auto") => Promise<string | null>;
  setBatch: (batch: LocalizeBatch) => void;
  // Ends the run's progress unless the record is idle already.
  endRun: () => void;
}

export const kCardTranslator: CardTranslator = {
  isEnglishText,
  descriptionLooksEnglish,
  translateModName: (name, mode) => translateModName(name, mode),
  translateModDescription: (text, mode) => translateModDescription(text, mode),
  setBatch: setLocalizeBatch,
  endRun: () => {
    if (getLocalizeProgress().phase !== "idle") setLocalizeIdle();
  },
};
