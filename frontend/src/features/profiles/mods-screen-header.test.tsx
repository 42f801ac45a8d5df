import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GameView, ModManagerState } from "../../client/types";
import { kSelectedProfilesKey, usePerGameMaps, type PerGameMaps } from "../../lib/per-game-maps";
import { RootActionsContext, type AskRequest } from "../../lib/root-actions";
import { installFakeBridge } from "../../test/fake-bridge";
import { ModsScreenHeader } from "./components/mods-screen-header";
import { defaultProfileName } from "./components/save-profile-dialog";
import { fakeRootActions } from "../../test/root-actions";

const games: GameView[] = [
  { id: "g1", name: "Foo" },
  { id: "g2", name: "Bar" },
];
const mods = [
  { fileName: "a.zip", enabled: true },
  { fileName: "b.zip", enabled: false },
];

interface Harness {
  notices: string[];
  asks: AskRequest[];
  refreshes: number;
  maps: PerGameMaps | null;
  client: QueryClient;
}

function renderHeader(profiles: unknown[], initialGames = games) {
  const harness: Harness = { notices: [], asks: [], refreshes: 0, maps: null, client: new QueryClient({ defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } } }) };
  harness.client.setQueryData<Partial<ModManagerState>>(["desktop", "mod-manager-state"], { games: initialGames });
  // The back end's profile store of game g1.
  let stored = [...profiles] as { id: string }[];
  const bridge = installFakeBridge({
    list_mod_profiles: () => stored,
    save_mod_profile: (args) => {
      const saved = { id: "p-new", name: args.name, modCount: 2, enabledCount: 1 };
      stored = [saved, ...stored];
      return saved;
    },
    restore_mod_profile: () => ({ id: "g1", name: "Foo", mods: [{ fileName: "b.zip" }] }),
    delete_mod_profile: (args) => {
      stored = stored.filter((profile) => profile.id !== args.profileId);
      return null;
    },
  });
  function Root({ children }: { children: ReactNode }) {
    const perGame = usePerGameMaps();
    harness.maps = perGame;
    const actions = fakeRootActions({
      notify: (message, tone = "success") => void harness.notices.push(`${tone}:${message}`),
      ask: (request: AskRequest) => void harness.asks.push(request),
      fullRefresh: async () => void (harness.refreshes += 1),
      perGame,
    });
    return <RootActionsContext.Provider value={actions}>{children}</RootActionsContext.Provider>;
  }
  function Screen() {
    const [selected, setSelected] = useState("g1");
    const [search, setSearch] = useState("");
    return (
      <ModsScreenHeader
        games={initialGames}
        selectedGame={initialGames.find((game) => game.id === selected) ?? null}
        onSelectGame={setSelected}
        onAddGame={() => harness.notices.push("add-game")}
        mods={mods}
        currentOrder={() => ["b.zip", "a.zip"]}
        search={search}
        onSearchChange={setSearch}
        refreshBusy={false}
        onRefresh={() => {}}
      />
    );
  }
  render(
    <QueryClientProvider client={harness.client}>
      <Root>
        <Screen />
      </Root>
    </QueryClientProvider>,
  );
  return { harness, bridge };
}

const selector = () => screen.getByText(/选择配置\.\.\.|暂无配置|恢复中\.\.\.|^Old$|^Keep$|p-new|Foo_MOD方案/, {
  selector: "button.profile-selector",
});

afterEach(() => vi.useRealTimers());

describe("the profile name form", () => {
  it("proposes the game's name and the UTC date", () => {
    expect(defaultProfileName("Foo", new Date(Date.UTC(2026, 2, 5, 23, 30)))).toBe("Foo_MOD方案_2026-03-05");
    // Late on 4 March in a western zone is already 5 March in UTC.
    expect(defaultProfileName("Foo", new Date("2026-03-04T20:00:00-05:00"))).toBe("Foo_MOD方案_2026-03-05");
  });

  it("a name of blanks only saves under the default, and the saved profile becomes the current one", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(Date.UTC(2026, 2, 5, 8)));
    const { harness, bridge } = renderHeader([{ id: "p1", name: "Foo_MOD方案_2026-03-05", modCount: 1, enabledCount: 0 }]);
    fireEvent.click(screen.getByText("保存配置"));
    expect(screen.getByText("当前 2 个 MOD，已启用 1 个。默认：Foo_MOD方案_2026-03-05")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("留空将使用默认命名"), { target: { value: "   " } });
    fireEvent.click(screen.getByText("保存方案"));
    await waitFor(() => expect(harness.notices).toContain("success:MOD配置方案已保存：Foo_MOD方案_2026-03-05"));
    expect(bridge.calls.find((call) => call.command === "save_mod_profile")?.args).toEqual({
      gameId: "g1",
      name: "Foo_MOD方案_2026-03-05",
      orderedFileNames: ["b.zip", "a.zip"],
    });
    expect(harness.refreshes).toBe(1);
    expect(screen.queryByText("保存方案")).toBeNull();
    expect(harness.maps?.selectedProfiles.values.g1).toBe("p-new");
    expect(JSON.parse(localStorage.getItem(kSelectedProfilesKey)!)).toEqual({ g1: "p-new" });
  });
});

describe("the profile selector", () => {
  it("restores after asking with the name in 「」 and drops the dragged order", async () => {
    const { harness, bridge } = renderHeader([{ id: "p1", name: "Old", modCount: 3, enabledCount: 2 }]);
    await waitFor(() => expect(selector().textContent).toBe("选择配置..."));
    act(() => harness.maps!.displayOrders.set("g1", ["a.zip", "b.zip"]));
    fireEvent.click(selector());
    expect(screen.getByText("3 个 MOD / 启用 2 个")).toBeTruthy();
    fireEvent.click(screen.getByText("Old"));
    const [ask] = harness.asks;
    expect(ask).toMatchObject({ title: "恢复MOD配置方案", confirmLabel: "确认恢复", danger: true });
    expect(ask.description).toContain("「Old」");
    await act(async () => void (await ask.action()));
    expect(bridge.calls.find((call) => call.command === "restore_mod_profile")?.args).toEqual({ gameId: "g1", profileId: "p1" });
    expect(harness.maps?.displayOrders.values.g1).toBeUndefined();
    expect(harness.client.getQueryData<ModManagerState>(["desktop", "mod-manager-state"])?.games[0].mods).toEqual([
      { fileName: "b.zip" },
    ]);
    expect(harness.notices).toContain("success:已恢复MOD配置方案：Old");
    await waitFor(() => expect(selector().textContent).toBe("Old"));
  });

  it("deleting the current profile reads 选择配置... while others are left, 暂无配置 after the last", async () => {
    localStorage.setItem(kSelectedProfilesKey, JSON.stringify({ g1: "p1" }));
    const list = [
      { id: "p1", name: "Old", modCount: 1, enabledCount: 1 },
      { id: "p2", name: "Keep", modCount: 1, enabledCount: 0 },
    ];
    const { harness } = renderHeader(list);
    await waitFor(() => expect(selector().textContent).toBe("Old"));
    fireEvent.click(selector());
    fireEvent.click(screen.getAllByTitle("删除此方案")[0]);
    expect(harness.asks[0]).toMatchObject({
      title: "删除配置方案",
      description: "将永久删除配置方案「Old」。这个操作不可撤销。",
      confirmLabel: "确认删除",
    });
    await act(async () => void (await harness.asks[0].action()));
    await waitFor(() => expect(selector().textContent).toBe("选择配置..."));
    expect(harness.notices).toContain("success:已删除配置方案：Old");

    fireEvent.click(selector());
    fireEvent.click(screen.getByTitle("删除此方案"));
    await act(async () => void (await harness.asks[1].action()));
    await waitFor(() => expect(selector().textContent).toBe("暂无配置"));
    expect((selector() as HTMLButtonElement).disabled).toBe(true);
  });

  it("a failed delete is logged and told with the fixed text", async () => {
    const { harness, bridge } = renderHeader([{ id: "p1", name: "Old", modCount: 1, enabledCount: 1 }]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answers.set("delete_mod_profile", () => {
      throw "磁盘错误";
    });
    await waitFor(() => expect(selector().textContent).toBe("选择配置..."));
    fireEvent.click(selector());
    fireEvent.click(screen.getByTitle("删除此方案"));
    await act(async () => void (await harness.asks[0].action()));
    expect(harness.notices).toContain("error:删除配置方案失败。");
    expect(logged).toHaveBeenCalledWith("[deleteModProfile] failed", { profileId: "p1", profileName: "Old", error: "磁盘错误" });
  });

  it("a stored current-profile map that is not an object is ignored and replaced on the next change", async () => {
    localStorage.setItem(kSelectedProfilesKey, "[1,2]");
    const { harness } = renderHeader([{ id: "p1", name: "Old", modCount: 1, enabledCount: 1 }]);
    await waitFor(() => expect(selector().textContent).toBe("选择配置..."));
    act(() => harness.maps!.selectedProfiles.set("g2", "p9"));
    expect(JSON.parse(localStorage.getItem(kSelectedProfilesKey)!)).toEqual({ g2: "p9" });
  });

  it("forgets a current profile that the loaded list no longer holds", async () => {
    localStorage.setItem(kSelectedProfilesKey, JSON.stringify({ g1: "gone", g2: "p7" }));
    renderHeader([{ id: "p1", name: "Old", modCount: 1, enabledCount: 1 }]);
    await waitFor(() => expect(JSON.parse(localStorage.getItem(kSelectedProfilesKey)!)).toEqual({ g2: "p7" }));
  });
});

describe("the game selector", () => {
  it("lists the games with the current one marked, selects one and closes on a press outside", async () => {
    const { harness } = renderHeader([]);
    fireEvent.click(screen.getByText("Foo"));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["Foo当前", "Bar"]);
    fireEvent.click(screen.getByText("Bar"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByText("Bar", { selector: ".game-selector__name" })).toBeTruthy();
    fireEvent.click(screen.getByText("Bar", { selector: ".game-selector__name" }));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(screen.getByText("Bar", { selector: ".game-selector__name" }));
    fireEvent.click(screen.getByText("添加游戏"));
    expect(harness.notices).toEqual(["add-game"]);
  });

  it("with no game offers to add one", () => {
    const { harness } = renderHeader([], []);
    fireEvent.click(screen.getByText("工作区为空"));
    expect(harness.notices).toEqual(["add-game"]);
  });
});
