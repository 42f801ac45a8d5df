// The mod switches and the load-order saves live as long as the page's root, not the mods screen: a batch gathered
// just before the user leaves the screen is still sent, and a save still settles.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { batchUpdateMods, getGameMods, reorderMods } from "../../../client/commands";
import { currentCounter } from "../../../client/core";
import type { GameView, ModRecord } from "../../../client/types";
import type { Notify } from "../../../lib/notices";
import type { KeyedMap } from "../../../lib/per-game-maps";
import { readGameMods, refreshAfterModChange, useModOperationEvents, writeGameMods } from "../api/mod-queries";
import { currentOrderNames } from "../list/mod-view";
import { OrderSaver } from "../order/order-saver";
import { logSwitchStep, ModSwitches, type PendingModSwitch, type SwitchGame } from "../switches/mod-switches";

export interface ModControlsInputs {
  games: readonly GameView[];
  notify: Notify;
  renewImageNonce: () => void;
  trackModFileWork: <T>(work: Promise<T>) => Promise<T>;
  displayOrders: KeyedMap<string[]>;
}

export interface ModControls {
  // A switch click, or the row menu's "启动MOD".
  requestSwitch: (game: SwitchGame | null, mod: ModRecord) => void;
  pending: ReadonlyMap<string, PendingModSwitch>;
  // Shows a new order at once and saves it.
  applyOrder: (gameId: string, order: string[]) => void;
}

export function useModControls(inputs: ModControlsInputs): ModControls {
  const queryClient = useQueryClient();
  const latest = useRef(inputs);
  latest.current = inputs;
  useModOperationEvents(queryClient);

  const modsOf = useCallback(
    (gameId: string): ModRecord[] =>
      readGameMods(queryClient, gameId) ?? latest.current.games.find((game) => game.id === gameId)?.mods ?? [],
    [queryClient],
  );

  const switches = useMemo(
    () =>
      new ModSwitches({
        readList: (gameId) => readGameMods(queryClient, gameId),
        writeList: (gameId, mods) => writeGameMods(queryClient, gameId, mods),
        batchUpdate: (gameId, fileNames, action) => batchUpdateMods(gameId, fileNames, action),
        log: logSwitchStep,
        notify: (message, tone, durationMs) => latest.current.notify(message, tone, "mod", durationMs),
        refresh: (gameId) => void refreshAfterModChange(queryClient, gameId),
        renewImageNonce: () => {
          latest.current.renewImageNonce();
          return currentCounter();
        },
        pinDisplayOrder: (gameId) => {
          const orders = latest.current.displayOrders;
          if (!orders.values[gameId]) orders.set(gameId, currentOrderNames(modsOf(gameId)));
        },
        trackWork: (work) => void latest.current.trackModFileWork(work),
      }),
    [queryClient, modsOf],
  );
  useEffect(() => () => switches.dispose(), [switches]);
  const pending = useSyncExternalStore(switches.subscribe, switches.getSnapshot);

  const saver = useMemo(
    () =>
      new OrderSaver({
        reorder: (gameId, order) => reorderMods(gameId, order),
        loadList: async (gameId) => (await getGameMods(gameId)) ?? [],
        storeList: (gameId, mods) => writeGameMods(queryClient, gameId, mods),
        setDisplayOrder: (gameId, order) => latest.current.displayOrders.set(gameId, order),
        notifyError: (message) => latest.current.notify(message, "error", "mod"),
      }),
    [queryClient],
  );

  const applyOrder = useCallback(
    (gameId: string, order: string[]) => {
      latest.current.displayOrders.set(gameId, order);
      void saver.save(gameId, order);
    },
    [saver],
  );

  const requestSwitch = useCallback((game: SwitchGame | null, mod: ModRecord) => switches.request(game, mod), [switches]);
  return useMemo(() => ({ requestSwitch, pending, applyOrder }), [requestSwitch, pending, applyOrder]);
}
