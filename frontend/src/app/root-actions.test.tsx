// The page-wide actions as a screen sees them: a stand-in library screen takes them from the root's context.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientStateForTests } from "../client/core";
import { previewAppSummary, previewDesktopShellState, previewModManagerState } from "../client/preview";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { App } from "./app";
import { readConflictAlertEnabled } from "../features/mods/hooks/use-conflict-alert";
import { keepLatestFor } from "../lib/per-game-maps";
import { createQueryClient } from "./query-client";
import { useRootActions, type RootActions } from "../lib/root-actions";
import type { BrowseScreenProps } from "../features/browse/components/browse-screen";
import type { GamesScreenProps } from "../features/games/components/games-screen";
import { preloadDialogs } from "./dialogs";
import { preloadScreens } from "./routes";
import { kSections } from "../lib/sections";

let actions: RootActions | null = null;
let browse: BrowseScreenProps | null = null;
let games: GamesScreenProps | null = null;

vi.mock("../features/library/components/library-screen", () => ({
  LibraryScreen: function Probe() {
    actions = useRootActions();
    return <div data-screen="library" />;
  },
}));

vi.mock("../features/games/components/games-screen", () => ({
  GamesScreen: function Probe(props: GamesScreenProps) {
    games = props;
    return <div data-screen="games" />;
  },
}));

vi.mock("../features/browse/components/browse-screen", () => ({
  BrowseScreen: function Probe(props: BrowseScreenProps) {
    browse = props;
    return <div data-screen="browse-mods" />;
  },
}));

// The screens' and dialogs' chunks are in before any test renders the root, so each shows on the render that asks
// for it.
beforeAll(() => Promise.all([preloadScreens(kSections.map((entry) => entry.key)), preloadDialogs()]));

beforeEach(() => {
  resetClientStateForTests(100);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  window.history.replaceState(null, "", "/library");
  actions = null;
  browse = null;
  games = null;
});

afterEach(() => vi.useRealTimers());

async function advance(ms: number, step = 10) {
  for (let passed = 0; passed < ms; passed += step) {
    await act(() => vi.advanceTimersByTimeAsync(Math.min(step, ms - passed)));
  }
}

const shellAnswers = () => ({
  get_app_summary: () => ({ ...previewAppSummary(), appVersion: "2.7.0" }),
  get_desktop_shell_state: () => previewDesktopShellState(),
  get_mod_manager_state: () => previewModManagerState(),
  get_mod_count_summary: () => ({}),
});

async function renderApp(): Promise<RootActions> {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <App />
    </QueryClientProvider>,
  );
  await advance(1000);
  if (!actions) throw new Error("the library screen was not rendered");
  return actions;
}

const notice = () => document.querySelector(".notice-toast");
const called = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);

describe("notify", () => {
  it("a newer notice outlives the timer of the one it replaced", async () => {
    const { notify } = await renderApp();
    act(() => notify("第一条", "info", "workspace", 1000));
    await advance(600);
    act(() => notify("第二条"));
    // The first one's 1,000 ms ran out 400 ms after the second appeared.
    await advance(2500);
    expect(notice()?.textContent).toBe("第二条");
    await advance(200);
    expect(notice()).toBeNull();
  });

  it("keeps the ten newest in its history; the games screen gets the four newest outside the mod list's", async () => {
    const { notify } = await renderApp();
    vi.setSystemTime(new Date(2026, 11, 15, 9, 5, 7));
    act(() => {
      for (let i = 1; i <= 12; i += 1) notify(`消息 ${i}`, "info", i % 3 === 0 ? "mod" : "game");
    });
    fireEvent.click(screen.getByText("选择游戏"));
    expect(games!.notices.map((record) => record.message)).toEqual(["消息 11", "消息 10", "消息 8", "消息 7"]);
    const [newest] = games!.notices;
    expect(newest).toMatchObject({ tone: "info", scope: "game", time: "09:05:07" });
    expect(newest.id).toMatch(new RegExp(`^${new Date(2026, 11, 15, 9, 5, 7).getTime()}-[0-9a-z]{6}$`));
    // The sidebar shows the newest notice of the mod list.
    expect(document.querySelector(".sidebar__notice")?.textContent).toBe("消息 12");
    act(() => {
      for (let i = 13; i <= 22; i += 1) notify(`消息 ${i}`, "info", "game");
    });
    // Older than the ten newest, the mod list's notice is gone from the history.
    expect(document.querySelector(".sidebar__notice")).toBeNull();
  });
});

describe("open path and open external", () => {
  it("says there is nothing to open, and shows only its fixed text for a back-end failure", async () => {
    const bridge = installFakeBridge({ ...shellAnswers(), open_path_in_file_manager: () => Promise.reject("拒绝访问") });
    const { openPath } = await renderApp();
    await act(() => openPath(""));
    expect(notice()?.textContent).toBe("当前没有可打开的路径。");
    expect(notice()?.className).toContain("info");
    await act(() => openPath("/games/saves"));
    expect(called(bridge, "open_path_in_file_manager")[0].args).toEqual({ path: "/games/saves" });
    expect(notice()?.textContent).toBe("打开目录失败。");
  });

  it("shows the page's own failure text when the bridge is missing", async () => {
    const { openPath } = await renderApp();
    await act(() => openPath("/games/saves"));
    expect(notice()?.textContent).toBe("Korvel desktop bridge is not available (browser preview)");
  });

  it("opens outside the shell in a new tab without opener, and ignores an empty address", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { openExternal } = await renderApp();
    await act(() => openExternal(""));
    expect(open).not.toHaveBeenCalled();
    await act(() => openExternal("https://maker.example/"));
    expect(open).toHaveBeenCalledWith("https://maker.example/", "_blank", "noopener,noreferrer");
  });

  it("inside the shell sends the target and shows its fixed text on failure", async () => {
    const bridge = installFakeBridge({ ...shellAnswers(), open_external_target: () => Promise.reject("无法打开") });
    const { openExternal } = await renderApp();
    await act(() => openExternal("https://maker.example/"));
    expect(called(bridge, "open_external_target")[0].args).toEqual({ target: "https://maker.example/" });
    expect(notice()?.textContent).toBe("打开外部链接失败。");
  });
});

describe("ask", () => {
  it("confirm closes the dialog before the action runs; a second ask replaces the first", async () => {
    const { ask } = await renderApp();
    const first = vi.fn();
    const followUp = vi.fn();
    // An action that asks again must find its own question open, not closed by the answer to the one before.
    const second = vi.fn(() => ask({ title: "再确认", description: "此操作不可撤销。", action: followUp }));
    act(() => ask({ title: "删除", description: "确定吗？", action: first }));
    act(() => ask({ title: "移除游戏", description: "真的要移除吗？", confirmLabel: "移除", danger: true, action: second }));
    expect(screen.getByRole("dialog").textContent).toContain("真的要移除吗？");
    fireEvent.click(screen.getByText("移除"));
    await advance(10);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog").textContent).toContain("此操作不可撤销。");
    fireEvent.click(screen.getByText("取消"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(followUp).not.toHaveBeenCalled();

    act(() => ask({ title: "删除", description: "确定吗？", action: first }));
    fireEvent.click(screen.getByLabelText("关闭遮罩"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(first).not.toHaveBeenCalled();
  });
});

describe("full refresh", () => {
  it("fetches the base state again and clears its busy flag even when the fetch fails", async () => {
    let fail = false;
    const bridge = installFakeBridge({
      ...shellAnswers(),
      get_mod_manager_state: () => (fail ? Promise.reject("读取失败") : previewModManagerState()),
    });
    const { fullRefresh } = await renderApp();
    const before = called(bridge, "get_mod_manager_state").length;
    fail = true;
    await act(async () => {
      const done = fullRefresh();
      await vi.advanceTimersByTimeAsync(5000);
      await done;
    });
    expect(called(bridge, "get_mod_manager_state").length).toBeGreaterThan(before);
    expect(called(bridge, "get_desktop_shell_state").length).toBeGreaterThan(1);
    const refresh = screen.getByText("刷新").closest("button")!;
    expect(refresh.disabled).toBe(false);
  });
});

describe("the browsing view and the shown window", () => {
  it("shows the browsing view again when the window comes back on the browse screen only", async () => {
    const bridge = installFakeBridge({ ...shellAnswers(), show_browse_webview: () => null, hide_browse_webview: () => null });
    window.history.replaceState(null, "", "/browse-mods");
    render(
      <QueryClientProvider client={createQueryClient()}>
        <App />
      </QueryClientProvider>,
    );
    await advance(1000);
    act(() => bridge.push("desktop://main-window-shown", null));
    await advance(10);
    expect(called(bridge, "show_browse_webview")).toHaveLength(1);
    fireEvent.click(screen.getByText("设置"));
    await advance(10);
    act(() => bridge.push("desktop://main-window-shown", null));
    await advance(10);
    expect(called(bridge, "show_browse_webview")).toHaveLength(1);
  });

  it("fails a request to open a page that the browse screen never answers after 8 s", async () => {
    const { openInBrowsingView } = await renderApp();
    let outcome: unknown = "waiting";
    void openInBrowsingView("https://www.nexusmods.com/").then(
      () => (outcome = "opened"),
      (error: Error) => (outcome = error.message),
    );
    await advance(10);
    expect(window.location.pathname).toBe("/browse-mods");
    await advance(7900, 100);
    expect(outcome).toBe("waiting");
    await advance(200, 100);
    expect(outcome).toBe("内嵌浏览器未能打开");
  });
});

describe("the browse screen's answers", () => {
  it("opens a page when the screen answers, fails one that a newer request replaced, and keeps the AI button usable over the view", async () => {
    const { openInBrowsingView } = await renderApp();
    const outcomes: string[] = [];
    const track = (name: string) =>
      openInBrowsingView(`https://site.example/${name}`).then(
        () => outcomes.push(`${name}: opened`),
        (error: Error) => outcomes.push(`${name}: ${error.message}`),
      );
    void track("first");
    await advance(10);
    const first = browse!.request!;
    void track("second");
    await advance(10);
    expect(outcomes).toEqual(["first: 内嵌浏览器未能打开"]);
    const second = browse!.request!;
    expect(second).toEqual({ url: "https://site.example/second", nonce: first.nonce + 1 });
    expect(browse!.active).toBe(true);
    // A late answer for the replaced request changes nothing.
    act(() => browse!.onRequestAnswered(first.nonce, true));
    act(() => browse!.onRequestAnswered(second.nonce, true));
    await advance(10);
    expect(outcomes).toEqual(["first: 内嵌浏览器未能打开", "second: opened"]);

    // The view leaves the floating buttons free: the AI button stays usable, and its open panel covers the view.
    act(() => browse!.onWebViewVisibleChange(true));
    const orb = screen.getByLabelText("打开 AI 助手");
    expect(orb.className).not.toContain("floating-orb--dimmed");
    expect(browse!.pageOverlayOpen).toBe(false);
    fireEvent.click(orb);
    await advance(10);
    expect(screen.getByTestId("ai-panel")).toBeTruthy();
    expect(browse!.pageOverlayOpen).toBe(true);
  });
});

describe("per-game choices kept by the root", () => {
  it("remembers profiles and catalogue links across starts, and keeps the rest for the page's life", async () => {
    localStorage.setItem("korvel.selectedModProfileIdsByGame", JSON.stringify({ g1: "p1", g2: 7 }));
    localStorage.setItem("korvel.catalogGameLocalIds", "[1, 2]");
    const view = render(
      <QueryClientProvider client={createQueryClient()}>
        <App />
      </QueryClientProvider>,
    );
    await advance(1000);
    const { perGame } = actions!;
    expect(perGame.selectedProfiles.values).toEqual({ g1: "p1" });
    expect(perGame.catalogLocalIds.values).toEqual({});
    expect(keepLatestFor(perGame, "g1")).toBe(5);
    act(() => {
      perGame.selectedProfiles.set("g2", "p9");
      perGame.selectedProfiles.set("g1", null);
      perGame.catalogLocalIds.set("42", "g2");
      perGame.keepLatest.set("g1", 3);
      perGame.displayOrders.set("g1", ["b.zip", "a.zip"]);
    });
    expect(JSON.parse(localStorage.getItem("korvel.selectedModProfileIdsByGame")!)).toEqual({ g2: "p9" });
    expect(JSON.parse(localStorage.getItem("korvel.catalogGameLocalIds")!)).toEqual({ "42": "g2" });
    // Leaving the screen and coming back finds the same choices.
    fireEvent.click(screen.getByText("设置"));
    fireEvent.click(screen.getByText("资源库"));
    expect(keepLatestFor(actions!.perGame, "g1")).toBe(3);
    expect(actions!.perGame.displayOrders.values.g1).toEqual(["b.zip", "a.zip"]);
    view.unmount();

    await renderApp();
    expect(actions!.perGame.selectedProfiles.values).toEqual({ g2: "p9" });
    expect(actions!.perGame.catalogLocalIds.values).toEqual({ "42": "g2" });
    expect(actions!.perGame.displayOrders.values).toEqual({});
  });
});

describe("conflict alert switch", () => {
  it.each([
    [null, true],
    ["1", true],
    ["0", false],
    ["false", false],
    ["FALSE", true],
    ["", true],
  ])("stored %j reads as %s", (stored, on) => {
    if (stored !== null) localStorage.setItem("korvel.conflictAlertEnabled", stored);
    expect(readConflictAlertEnabled()).toBe(on);
  });
});

describe("open dialog", () => {
  it("opens a built dialog by kind and says so for one that is not built yet", async () => {
    installFakeBridge(shellAnswers());
    const { openDialog } = await renderApp();
    act(() => openDialog("batch-edit-mod-type"));
    expect(notice()?.textContent).toBe("该功能尚未构建");
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => openDialog("invite-friend"));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
