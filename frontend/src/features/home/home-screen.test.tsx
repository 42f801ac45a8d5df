import { fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import type { HomeAnnouncement, HomeContent } from "../../client/content-backend";
import type { PerGameMaps } from "../../lib/per-game-maps";
import { RootActionsContext } from "../../lib/root-actions";
import { fakeRootActions } from "../../test/root-actions";
import { libraryFigures, selectHomeCards } from "./cards/home-cards";
import { HomeScreen, type HomeScreenProps } from "./components/home-screen";

const card = (id: number, sort_order: number, over: Partial<HomeAnnouncement> = {}): HomeAnnouncement => ({
  id,
  active: true,
  sort_order,
  title: `卡片${id}`,
  ...over,
});
const content = (announcements: HomeAnnouncement[], quick_links: HomeContent["quick_links"] = []): HomeContent => ({
  announcements,
  quick_links,
});

describe("home card selection", () => {
  it.each([
    {
      name: "two large cards: the lower sort order is the large one, the other a small one",
      cards: [card(1, 5, { display_size: "large" }), card(2, 1, { display_size: "large" }), card(3, 3)],
      large: 2,
      small: [3, 1],
    },
    {
      name: "six small cards: the first four by sort order",
      cards: [card(1, 6), card(2, 2), card(3, 5), card(4, 1), card(5, 4), card(6, 3)],
      large: null,
      small: [4, 2, 6, 5],
    },
    {
      name: "only false hides a card; equal orders keep the backend's order",
      cards: [card(1, 1, { active: false }), card(2, 2), card(3, 2, { active: undefined as never }), card(4, 0)],
      large: null,
      small: [4, 2, 3],
    },
  ])("$name", ({ cards, large, small }) => {
    const selected = selectHomeCards(content(cards));
    expect(selected.large?.id ?? null).toBe(large);
    expect(selected.small.map((item) => item.id)).toEqual(small);
  });

  it("keeps the quick links that are not switched off, in the backend's order", () => {
    const links = [
      { id: "b", active: true, label: "B", url: "https://b.example" },
      { id: "a", active: false, label: "A", url: "https://a.example" },
      { id: "c", label: "C", url: "https://c.example" } as never,
    ];
    expect(selectHomeCards(content([], links)).quickLinks.map((link) => link.id)).toEqual(["b", "c"]);
  });

  it.each([
    [{ modsTotal: 12345, gamesWithMods: 3, gamesTotal: 7 }, { mods: "12,345", games: "3", gamesSuffix: "/ 7" }],
    [{ modsTotal: 999, gamesWithMods: 0, gamesTotal: 0 }, { mods: "999", games: "0", gamesSuffix: "/ 0" }],
    [undefined, { mods: "—", games: "—", gamesSuffix: null }],
    [{ modsTotal: "12" }, { mods: "—", games: "—", gamesSuffix: null }],
  ])("figures of %j", (summary, figures) => expect(libraryFigures(summary)).toEqual(figures));
});

function renderHome(props: Partial<HomeScreenProps>) {
  const navigate = vi.fn();
  const openExternal = vi.fn(async () => {});
  const actions = fakeRootActions({ perGame: {} as PerGameMaps, navigate, openExternal });
  const view = render(
    <QueryClientProvider client={new QueryClient()}>
      <RootActionsContext.Provider value={actions}>
        <HomeScreen
          homeContent={undefined}
          homeLoading={false}
          modCountSummary={undefined}
          conflictCount={0}
          pendingDownloadCount={0}
          {...props}
        />
      </RootActionsContext.Provider>
    </QueryClientProvider>,
  );
  return { ...view, navigate, openExternal };
}

describe("the home screen", () => {
  it("shows the loading card only while nothing is cached", () => {
    renderHome({ homeLoading: true });
    expect(screen.getByText("正在加载首页内容...")).toBeTruthy();
    expect(screen.getByText("从后台获取最新公告与快链")).toBeTruthy();
  });

  it("shows the empty state without cards and links, also when the content failed", () => {
    renderHome({ homeContent: content([card(1, 1, { active: false })]) });
    expect(screen.getByText("后台还没有配置首页内容")).toBeTruthy();
    expect(screen.getByText("请到「内容运营」中添加公告卡片或快链。")).toBeTruthy();
    expect(screen.queryByTestId("home-figures")).toBeNull();
  });

  it("with only quick links shows the strip, the placeholders and the links, and opens a link outside", () => {
    const { openExternal, container } = renderHome({
      homeContent: content([], [{ id: 1, active: true, label: "官方教程", description: "从这里开始", url: "https://guide.example/" }]),
      modCountSummary: { modsTotal: 12345, gamesWithMods: 2, gamesTotal: 5 },
    });
    const figures = screen.getByTestId("home-figures");
    expect(figures.querySelector("[data-figure=mods]")!.textContent).toBe("MOD12,345");
    expect(figures.querySelector("[data-figure=games]")!.textContent).toBe("游戏2/ 5");
    expect(figures.querySelector("[data-figure=downloads]")!.textContent).toBe("下载中0");
    expect(screen.getByText("等待大卡片")).toBeTruthy();
    expect(screen.getAllByTestId("home-card-placeholder")).toHaveLength(4);
    expect(container.textContent).toContain("✓ 无未处理冲突");
    fireEvent.click(screen.getByText("官方教程"));
    expect(openExternal).toHaveBeenCalledWith("https://guide.example/");
    expect(screen.getByText("点击跳网页 →")).toBeTruthy();
  });

  it("shows missing figures as dashes and the download count highlighted above 0", () => {
    renderHome({ homeContent: content([card(1, 1)]), pendingDownloadCount: 2 });
    const figures = screen.getByTestId("home-figures");
    expect(figures.querySelector("[data-figure=mods]")!.textContent).toBe("MOD—");
    expect(figures.querySelector("[data-figure=games]")!.textContent).toBe("游戏—");
    expect(figures.querySelector("[data-figure=downloads]")!.className).toContain("home-figure--hot");
  });

  it("opens a card's target outside, does nothing for a card without one, and sends conflicts to the mods screen", () => {
    const { openExternal, navigate } = renderHome({
      homeContent: content([
        card(1, 1, { display_size: "large", title: "大卡", badge: "新", subtitle: "副标题", target_url: "https://news.example/1" }),
        card(2, 2, { title: "无链接" }),
      ]),
      conflictCount: 3,
    });
    expect(screen.getByText("新")).toBeTruthy();
    expect(screen.getByText("副标题")).toBeTruthy();
    fireEvent.click(screen.getByText("大卡"));
    expect(openExternal).toHaveBeenCalledWith("https://news.example/1");
    fireEvent.click(screen.getByText("无链接"));
    expect(openExternal).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTestId("home-card-placeholder")).toHaveLength(3);
    const reminder = screen.getByTitle("打开 Korvel处理冲突");
    expect(reminder.textContent).toBe("⚠ 3 组冲突待处理 →");
    fireEvent.click(reminder);
    expect(navigate).toHaveBeenCalledWith("mods");
  });
});
