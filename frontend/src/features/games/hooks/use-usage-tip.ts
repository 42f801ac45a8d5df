// The game's usage tip from the content backend, shown on the first visit of its mods screen while the page lives.
import { useEffect, useEffectEvent, useRef } from "react";
import type { CatalogGameEntry } from "../../../client/content-backend";
import type { AskRequest } from "../../../lib/root-actions";
import { nameKey, storageSlug, str, type LocalGame } from "../catalog/catalog";

export function tipRecordFor(
  game: LocalGame,
  records: readonly CatalogGameEntry[],
  localIds: Readonly<Record<string, string>>,
): CatalogGameEntry | undefined {
  const mappedEntry = Object.entries(localIds).find(([, localId]) => localId === game.id)?.[0] ?? "";
  const backendId = /^remote-game-(.+)$/.exec(mappedEntry)?.[1];
  const slug = storageSlug(str(game.modStorageKey));
  const hintKey = nameKey(str(game.launcherHint));
  const gameKey = nameKey(game.name);
  return records.find(
    (record) =>
      (backendId !== undefined && String(record.id) === backendId) ||
      (slug !== "" && slug === storageSlug(str(record.mod_storage_key))) ||
      (hintKey !== "" && hintKey === nameKey(str(record.launcher_hint) || str(record.display_name))) ||
      (gameKey !== "" && gameKey === nameKey(str(record.display_name))),
  );
}

export function useUsageTip(options: {
  shown: boolean;
  game: LocalGame | null;
  records: readonly CatalogGameEntry[];
  localIds: Readonly<Record<string, string>>;
  ask: (request: AskRequest) => void;
}) {
  // Looked up once per game per page load, found or not.
  const looked = useRef(new Set<string>());
  const { shown, game, records, localIds, ask } = options;
  const offerTip = useEffectEvent(() => {
    if (!game || looked.current.has(game.id)) return;
    looked.current.add(game.id);
    const tip = str(tipRecordFor(game, records, localIds)?.launch_tip).trim();
    if (tip !== "") ask({ title: "MOD 管理使用提示", description: tip, confirmLabel: "我知道了", action: () => {} });
  });
  // Asked when the screen shows and when it turns to another game, not on every new list of records.
  const gameId = game?.id;
  useEffect(() => {
    if (shown && gameId !== undefined) offerTip();
  }, [shown, gameId]);
}
