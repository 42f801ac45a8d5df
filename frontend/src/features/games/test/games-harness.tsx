// The games screen and dialogs with the root's per-game maps, a notice log and the confirmation queue, driven
// through the fake bridge and a stubbed content backend.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import type { CatalogGameEntry } from "../../../client/content-backend";
import { kBackendBaseUrlKey } from "../../../client/content-backend";
import { usePerGameMaps, type PerGameMaps } from "../../../lib/per-game-maps";
import { RootActionsContext, type AskRequest, type RootActions } from "../../../lib/root-actions";
import { contentQueryKey } from "../../../lib/content-query";
import { fakeRootActions } from "../../../test/root-actions";
import { normaliseImportRules } from "../../../client/import-rules";
import { gameKeys, importRulesKey } from "../api/game-queries";
import type { LocalGame } from "../catalog/catalog";

export const kBase = "http://backend.test";

export interface RootLog {
  notices: { message: string; tone?: string; scope?: string }[];
  asks: AskRequest[];
  selected: string[];
  refreshes: number;
  navigated: string[];
  dialogs: { kind: string; target?: unknown }[];
  perGame: PerGameMaps | null;
}

export function newLog(): RootLog {
  return { notices: [], asks: [], selected: [], refreshes: 0, navigated: [], dialogs: [], perGame: null };
}

// The content backend answers the catalogue from `records`; other addresses answer from `files` or 404.
export function stubBackend(records: Partial<CatalogGameEntry>[], files: Record<string, string | number> = {}) {
  localStorage.setItem(kBackendBaseUrlKey, kBase);
  const fetchMock = vi.fn(async (input: RequestInfo | URL) => {
    const url = String(input);
    if (url.startsWith(`${kBase}/api/v1/games`)) return new Response(JSON.stringify(records), { status: 200 });
    const key = Object.keys(files).find((prefix) => url.startsWith(prefix));
    const file = key ? files[key] : undefined;
    if (typeof file === "number") return new Response("", { status: file });
    if (file) return new Response(file, { status: 200 });
    throw new TypeError("network");
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

function Root({ log, children, over }: { log: RootLog; children: ReactNode; over: Partial<RootActions> }) {
  const perGame = usePerGameMaps();
  log.perGame = perGame;
  const actions = fakeRootActions({
    perGame,
    notify: (message, tone, scope) => void log.notices.push({ message, tone, scope }),
    ask: (request) => void log.asks.push(request),
    fullRefresh: async () => void (log.refreshes += 1),
    selectGame: (id) => void log.selected.push(id),
    navigate: (section) => void log.navigated.push(section),
    openDialog: (kind, target) => void log.dialogs.push({ kind, target }),
    ...over,
  });
  return <RootActionsContext.Provider value={actions}>{children}</RootActionsContext.Provider>;
}

// What the page holds when a dialog opens: the workspace, the summary and, when given, the catalogue.
export interface Seed {
  games?: LocalGame[];
  records?: Partial<CatalogGameEntry>[];
  os?: string;
  // An answer of the game's import rules held from earlier, by game id.
  rules?: Record<string, unknown>;
}

export function renderWithRoot(ui: ReactNode, log: RootLog, seed: Seed = {}, over: Partial<RootActions> = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { staleTime: 60_000, retry: false } } });
  if (seed.games) client.setQueryData(gameKeys.modManagerState, { games: seed.games });
  if (seed.records) client.setQueryData(contentQueryKey("games", kBase), seed.records.map((record) => ({ import_rules: null, ...record })));
  client.setQueryData(["desktop", "app-summary"], { os: seed.os ?? "linux" });
  for (const [gameId, rules] of Object.entries(seed.rules ?? {})) client.setQueryData(importRulesKey(gameId), normaliseImportRules(rules));
  return render(
    <QueryClientProvider client={client}>
      <Root log={log} over={over}>
        {ui}
      </Root>
    </QueryClientProvider>,
  );
}
