import { useCallback, useRef, useState } from "react";
import type { NoticeTone } from "../../components/ui/notice-toast";
import { localizeMods, offlineTranslator, type LocalizeOptions } from "./localizer";
import type { LocalizableMod } from "./mod-text";

export interface ModLocalizerInputs {
  notify: (message: string, tone: NoticeTone) => void;
  onSaved: (gameId: string, mods: unknown) => void;
}

export function useModLocalizer({ notify, onSaved }: ModLocalizerInputs) {
  const inputs = useRef({ notify, onSaved });
  inputs.current = { notify, onSaved };
  const inFlight = useRef(new Set<string>());
  const [localizingFileNames, setLocalizing] = useState<ReadonlySet<string>>(() => new Set());

  const localize = useCallback(
    (gameId: string, mods: LocalizableMod[], options?: LocalizeOptions) =>
      localizeMods(
        {
          translator: offlineTranslator,
          notify: (message, tone) => inputs.current.notify(message, tone),
          onSaved: (id, list) => inputs.current.onSaved(id, list),
          inFlight: inFlight.current,
          onInFlightChange: () => setLocalizing(new Set(inFlight.current)),
        },
        gameId,
        mods,
        options,
      ),
    [],
  );
  return { localizeMods: localize, localizingFileNames };
}
