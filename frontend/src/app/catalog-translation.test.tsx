// The native catalogue list's card translation with the offline engine's real name and description operations
// and its shared progress record, as the root lends them to the browse screen.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogMod } from "../generated/commands";
import { CatalogList } from "../features/browse/catalog/catalog-list";
import { kCardTranslator } from "../features/translate/card-translator";
import { getLocalizeProgress, resetEngineForTests, subscribeLocalizeProgress, type EngineBackend } from "../features/translate/offline-engine";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { advance, kPageTimers } from "../test/fake-timers";
import { queryWrapper } from "../test/query-wrapper";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...kPageTimers] });
  resetEngineForTests();
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  resetEngineForTests();
});

const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

function mod(id: number, extra: Partial<CatalogMod> = {}): CatalogMod {
  return {
    id: String(id), source: "nexus", name: `模组${id}`, owner: "", summary: "", iconUrl: "", pageUrl: "",
    downloads: 1, rating: 1, fileSize: 0, version: "", categories: [], deprecated: false, updatedAt: "", ...extra,
  };
}

function catalogue(total: number, cards: (offset: number, args: Record<string, unknown>) => CatalogMod[]) {
  return (args: Record<string, unknown>) => {
    const offset = Number(args.offset);
    return { mods: cards(offset, args), total, offset, hasMore: false, engine: "graphql" };
  };
}

function renderList() {
  return render(
    <CatalogList source="nexus" domain="witcher3" gameName="The Witcher 3" refreshTick={0} onConfigureKey={vi.fn()} onOpenPage={vi.fn()} translator={kCardTranslator} />,
    { wrapper: queryWrapper() },
  );
}

// An engine that translates from a table, holding a text back until the test lets it go.
function tableEngine(table: Record<string, string>) {
  const sent: string[] = [];
  const held = new Map<string, (() => void)[]>();
  const hold = new Set<string>();
  resetEngineForTests(async () => {
    const engine: EngineBackend = {
      translate: (text) =>
        new Promise<string>((resolve) => {
          sent.push(text);
          const answer = () => resolve(table[text] ?? text);
          if (hold.has(text)) held.set(text, [...(held.get(text) ?? []), answer]);
          else answer();
        }),
      delete: () => {},
    };
    return engine;
  });
  const release = (text: string) => {
    hold.delete(text);
    for (const answer of held.get(text) ?? []) answer();
    held.delete(text);
  };
  return { sent, hold, release };
}

describe("the card translation", () => {
  it("translates English cards once, keeps a summary whose translation is itself, and ends idle", async () => {
    const engine = tableEngine({ "Better UI": "更好的界面", "Fast Travel": "快速旅行", "Makes the whole map bigger.": "Makes the whole map bigger." });
    const cards = [mod(1, { name: "Better UI", summary: "Makes the whole map bigger." }), mod(2, { name: "已是中文的名字" })];
    const bridge = installFakeBridge({ fetch_catalog_page: catalogue(2, () => cards.map((card) => ({ ...card }))) });
    const phases: string[] = [];
    subscribeLocalizeProgress((record) => phases.push(record.batch ? `${record.batch.fileName} ${record.batch.current}/${record.batch.total}` : record.phase));
    renderList();
    await advance(50);
    const card = screen.getAllByRole("article")[0];
    expect(within(card).getByRole("heading").textContent).toBe("更好的界面");
    expect(within(card).getByRole("heading").getAttribute("title")).toBe("更好的界面（原文 Better UI）");
    expect(card.textContent).toContain("Makes the whole map bigger.");
    expect(phases).toContain("模组库列表 0/2");
    expect(phases).toContain("模组库列表 2/2");
    expect(getLocalizeProgress().phase).toBe("idle");
    expect(screen.getByRole("button", { name: "翻译中" })).toBeTruthy();
    const sentBefore = engine.sent.length;
    const recordsBefore = phases.length;

    // The same cards again: no run starts, the card whose summary translated to itself included.
    fireEvent.click(screen.getByTitle("重新加载（强制刷新缓存）"));
    await advance(50);
    expect(calls(bridge, "fetch_catalog_page")).toHaveLength(2);
    expect(engine.sent.length).toBe(sentBefore);
    expect(phases.slice(recordsBefore)).toEqual([]);
  });

  it("stops a run between cards when the sort changes and runs over the new cards, ending idle", async () => {
    const engine = tableEngine({ "Better UI": "更好的界面", "Fast Travel": "快速旅行", "Night Sky": "夜空" });
    engine.hold.add("Better UI");
    const bySort = (_offset: number, args: Record<string, unknown>) =>
      args.sort === "hot" ? [mod(1, { name: "Better UI" }), mod(2, { name: "Fast Travel" })] : [mod(3, { name: "Night Sky" })];
    installFakeBridge({ fetch_catalog_page: catalogue(2, bySort) });
    renderList();
    await advance(30);
    expect(screen.getByRole("button", { name: "翻译中…" })).toBeTruthy();
    fireEvent.click(screen.getByTitle("选择排序方式"));
    fireEvent.click(screen.getByRole("menuitem", { name: "模组名称" }));
    await advance(30);
    engine.release("Better UI");
    await advance(30);
    // The card on its way got its answer; the next card of the old run was never sent.
    expect(engine.sent).not.toContain("Fast Travel");
    expect(engine.sent.at(-1)).toBe("Night Sky");
    expect(screen.getAllByRole("heading").map((heading) => heading.textContent)).toEqual(["夜空"]);
    expect(getLocalizeProgress().phase).toBe("idle");
    expect(getLocalizeProgress().batch).toBeNull();
    expect(screen.getByRole("button", { name: "翻译中" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "翻译中" }));
    expect(localStorage.getItem("mod-manager:catalog-translate")).toBe("0");
    expect(screen.getByRole("button", { name: "翻译" })).toBeTruthy();
  });
});
