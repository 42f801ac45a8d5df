// The mods screen as the page's root shows it, with the root's per-game maps, its notice line and the switch and
// order controls, so tests drive it through the fake bridge alone.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import type { GameView, ModRecord } from "../../../client/types";
import { useNotices } from "../../../lib/notices";
import { usePerGameMaps } from "../../../lib/per-game-maps";
import { RootActionsContext } from "../../../lib/root-actions";
import { ModsScreen } from "../components/mods-screen";
import { useModControls, type ModControls } from "../hooks/use-mod-controls";
import { fakeRootActions } from "../../../test/root-actions";

// The controls of the last render, for requests that come from elsewhere than a row switch (the row menu).
export let lastControls: ModControls | null = null;
// What the root would see: new image nonces taken, and mod file work still running.
export const rootSide = { nonces: 0, workInFlight: 0 };

function trackWork<T>(work: Promise<T>): Promise<T> {
  rootSide.workInFlight += 1;
  return work.finally(() => (rootSide.workInFlight -= 1));
}

// The page's cache settings: fresh for a minute, one retry, no refetch on focus.
export const testQueryClient = () =>
  new QueryClient({ defaultOptions: { queries: { staleTime: 60_000, retry: 1, refetchOnWindowFocus: false } } });

export const kGame: GameView = { id: "g1", name: "Bar Quest", installDir: "/games/bar", executableHint: "bar.exe" };

export function mod(fileName: string, extra: Partial<ModRecord> = {}): ModRecord {
  return { id: fileName, name: fileName, fileName, enabled: false, modType: "", sizeBytes: 0, ...extra };
}

function Harness({ game, search }: { game: GameView; search: string }) {
  const perGame = usePerGameMaps();
  const { notice, notify } = useNotices();
  const controls = useModControls({
    games: [game],
    notify,
    renewImageNonce: () => void (rootSide.nonces += 1),
    trackModFileWork: trackWork,
    displayOrders: perGame.displayOrders,
  });
  lastControls = controls;
  const actions = fakeRootActions({ notify, perGame });
  return (
    <RootActionsContext.Provider value={actions}>
      <ModsScreen game={game} mods={[]} notices={[]} imageNonce={0} controls={controls} search={search} />
      {notice ? (
        <div data-testid="notice" data-tone={notice.tone}>
          {notice.message}
        </div>
      ) : null}
    </RootActionsContext.Provider>
  );
}

export function renderMods(client: QueryClient, game: GameView = kGame, search = "") {
  const view = render(
    <QueryClientProvider client={client}>
      <Harness game={game} search={search} />
    </QueryClientProvider>,
  );
  return {
    ...view,
    setSearch: (next: string) =>
      view.rerender(
        <QueryClientProvider client={client}>
          <Harness game={game} search={next} />
        </QueryClientProvider>,
      ),
  };
}

export async function advance(ms: number, step = 10) {
  for (let passed = 0; passed < ms; passed += step) {
    await act(() => vi.advanceTimersByTimeAsync(Math.min(step, ms - passed)));
  }
}

export const rowOf = (name: string) => {
  const row = [...document.querySelectorAll<HTMLElement>(".mod-row")].find((element) =>
    element.querySelector(".mod-name")?.textContent === name,
  );
  if (!row) throw new Error(`no row ${name}`);
  return row;
};

export const switchOf = (name: string) => rowOf(name).querySelector<HTMLButtonElement>('[role="switch"]')!;

export const shownNames = () =>
  [...document.querySelectorAll(".mod-row .mod-name")].map((element) => element.textContent);
