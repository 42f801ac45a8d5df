import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kDefaultEndpoints, resetEndpointsForTests } from "../../client/endpoints";
import type { GameView } from "../../client/types";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { BrowseScreen, type BrowseScreenProps } from "./components/browse-screen";
import type { BrowseRequest } from "./hooks/use-browse-request";
import { advance, kPageTimers } from "../../test/fake-timers";
import { kBrowseViewAnswers } from "../../test/browse-screen";
import type { Point } from "../../components/ui/orb-geometry";
import { registerOrb, runOrbLayout } from "../../components/ui/orb-registry";
import { queryWrapper } from "../../test/query-wrapper";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...kPageTimers] });
  resetEndpointsForTests(kDefaultEndpoints);
});

afterEach(() => {
  vi.useRealTimers();
});

// The browsing area's rectangle as the layout gives it; jsdom lays nothing out.
let areaRect = { left: 260, top: 180, width: 900, height: 560 };
beforeEach(() => {
  areaRect = { left: 260, top: 180, width: 900, height: 560 };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.dataset.testid !== "browse-area") return new DOMRect(0, 0, 0, 0);
    return new DOMRect(areaRect.left, areaRect.top, areaRect.width, areaRect.height);
  });
});


const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);
const commands = (bridge: FakeBridge) => bridge.calls.map((call) => call.command).filter((name) => name !== "check_browse_auth");

const witcher: GameView = { id: "witcher3", name: "The Witcher 3" };

function renderScreen(props: Partial<BrowseScreenProps> = {}) {
  const all: BrowseScreenProps = {
    active: true,
    selectedGame: witcher,
    onOpenExternal: vi.fn(),
    request: null,
    onRequestAnswered: vi.fn(),
    onWebViewVisibleChange: vi.fn(),
    ...props,
  };
  const view = render(<BrowseScreen {...all} />, { wrapper: queryWrapper() });
  return { ...view, props: all, update: (next: Partial<BrowseScreenProps>) => view.rerender(<BrowseScreen {...all} {...next} />) };
}

// A screen whose view has been built at the area's bounds.
async function withView(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}, props: Partial<BrowseScreenProps> = {}) {
  const bridge = installFakeBridge({ ...kBrowseViewAnswers, ...answers });
  const rendered = renderScreen(props);
  await advance(300);
  expect(calls(bridge, "create_browse_webview")).toHaveLength(1);
  // Showing the new view sends its bounds once more.
  expect(calls(bridge, "update_browse_webview_bounds")).toHaveLength(1);
  bridge.calls.splice(0, bridge.calls.length, ...bridge.calls.filter((call) => call.command !== "update_browse_webview_bounds"));
  return { bridge, ...rendered };
}

describe("the browse screen's sites", () => {
  it("hides and restores the built-ins, and shows the empty state without any site", async () => {
    renderScreen({ selectedGame: null });
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("N网 (NexusMods)");
    expect(screen.getByTitle("https://www.nexusmods.com/games/{game}").textContent).toBe("https://www.nexusmods.com/games/{game}");
    fireEvent.click(screen.getAllByTitle("隐藏该内置站点（可在添加网址中恢复）")[0]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Thunderstore");
    fireEvent.click(screen.getByTitle("隐藏该内置站点（可在添加网址中恢复）"));
    expect(JSON.parse(localStorage.getItem("mod-manager:browse-hidden-sites")!)).toEqual(["nexusmods", "thunderstore"]);
    expect(screen.getByText("还没有可用的站点")).toBeTruthy();
    fireEvent.click(screen.getByText("添加网址 / 恢复内置站点"));
    const dialog = screen.getByTestId("custom-site-dialog");
    expect([...dialog.querySelectorAll(".custom-site-dialog__hidden button")].map((b) => b.textContent)).toEqual([
      "↺ N网 (NexusMods)",
      "↺ Thunderstore",
    ]);
    fireEvent.click(screen.getByText("↺ Thunderstore"));
    // The dialog stays open for the other one.
    expect(screen.getByTestId("custom-site-dialog").textContent).toContain("↺ N网 (NexusMods)");
    expect(JSON.parse(localStorage.getItem("mod-manager:browse-hidden-sites")!)).toEqual(["nexusmods"]);
    fireEvent.click(screen.getByText("取消"));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Thunderstore");
  });

  it("adds a site of the user's own only with an http(s) address, and deletes it", async () => {
    vi.setSystemTime(1_700_000_000_000);
    renderScreen();
    fireEvent.click(screen.getByText("添加网址"));
    const add = screen.getByText("添加") as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("例如：我的收藏站"), { target: { value: "Mine" } });
    fireEvent.change(screen.getByPlaceholderText("https://mods.example.com/{game_en}/mods"), { target: { value: "mods.example.test/{game_id}" } });
    fireEvent.click(add);
    expect(screen.getByRole("alert").textContent).toBe("网址必须以 http:// 或 https:// 开头");
    expect(localStorage.getItem("mod-manager:custom-browse-sites")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("https://mods.example.com/{game_en}/mods"), { target: { value: "https://mods.example.test/{game_id}" } });
    fireEvent.click(add);
    expect(screen.queryByTestId("custom-site-dialog")).toBeNull();
    expect(JSON.parse(localStorage.getItem("mod-manager:custom-browse-sites")!)).toEqual([
      { id: "custom-1700000000000", name: "Mine", urlTemplate: "https://mods.example.test/{game_id}", builtin: false },
    ]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Mine");
    expect(document.querySelector("iframe")?.getAttribute("src")).toBe("https://mods.example.test/witcher3");
    fireEvent.click(screen.getByTitle("删除该网址"));
    expect(JSON.parse(localStorage.getItem("mod-manager:custom-browse-sites")!)).toEqual([]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("N网 (NexusMods)");
  });

  it("shows the site in the preview's frame, with the preview's texts", () => {
    renderScreen();
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://www.nexusmods.com/games/witcher3");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(screen.getByText("正在加载 N网 (NexusMods)...（浏览器预览模式，N网可能拒绝嵌入）")).toBeTruthy();
    expect((screen.getByTitle("后退（仅桌面端内嵌浏览器）") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("浏览器预览模式")).toBeTruthy();
    expect(screen.queryByText("模组库")).toBeNull();
    fireEvent.click(screen.getByText("↻ 刷新"));
    expect(document.querySelector("iframe")).not.toBe(frame);
  });
});

describe("the Nexus domain of an unmapped game", () => {
  const foo: GameView = { id: "g-foo", name: "Foo Quest", executableHint: "C:\\Games\\Foo_Quest.exe" };
  const bar: GameView = { id: "g-bar", name: "Bar Saga", executableHint: "" };

  it("drops an answer that comes after the game changed, and matches again when the game is back", async () => {
    const pending: ((answer: unknown) => void)[] = [];
    const bridge = installFakeBridge({ ...kBrowseViewAnswers, resolve_nexus_domain: () => new Promise((resolve) => pending.push(resolve)) });
    const { update } = renderScreen({ selectedGame: foo });
    await advance(300);
    expect(calls(bridge, "resolve_nexus_domain").map((call) => call.args)).toEqual([{ name: "Foo Quest", fallbackName: "foo-quest" }]);
    expect(calls(bridge, "create_browse_webview")[0].args.url).toBe("https://www.nexusmods.com/games");
    expect(screen.getByText("正在智能匹配 N网分区…")).toBeTruthy();

    update({ selectedGame: bar });
    await advance(20);
    expect(calls(bridge, "resolve_nexus_domain").map((call) => call.args)[1]).toEqual({ name: "Bar Saga", fallbackName: null });
    await act(async () => pending[0]({ domain: "fooquest", name: "Foo Quest" }));
    await advance(20);
    expect(screen.queryByText(/已匹配/)).toBeNull();
    await act(async () => pending[1](null));
    await advance(20);
    // A failed match offers the retry and falls back to the id, there being no slug.
    expect(screen.getByTitle("重新按游戏名匹配 N网分区").textContent).toBe("分区匹配失败，点击重试");
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://www.nexusmods.com/games/g-bar");

    // The dropped answer was not kept: Foo is matched anew.
    update({ selectedGame: foo });
    await advance(20);
    expect(calls(bridge, "resolve_nexus_domain")).toHaveLength(3);
    await act(async () => pending[2]({ domain: "fooquest", name: "Foo Quest" }));
    await advance(20);
    expect(screen.getByText("已匹配 N网分区：Foo Quest")).toBeTruthy();
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://www.nexusmods.com/games/fooquest");
    // A kept match answers at once the next time; a failed one is tried again.
    update({ selectedGame: bar });
    await advance(20);
    update({ selectedGame: foo });
    await advance(20);
    expect(calls(bridge, "resolve_nexus_domain").map((call) => call.args.name)).toEqual(["Foo Quest", "Bar Saga", "Foo Quest", "Bar Saga"]);
    expect(screen.getByText("已匹配 N网分区：Foo Quest")).toBeTruthy();
  });

  it("drops an answer that comes after the screen was left, and starts nothing while it is hidden", async () => {
    const pending: ((answer: unknown) => void)[] = [];
    const bridge = installFakeBridge({ ...kBrowseViewAnswers, resolve_nexus_domain: () => new Promise((resolve) => pending.push(resolve)) });
    const { update } = renderScreen({ selectedGame: foo });
    await advance(20);
    update({ active: false });
    await act(async () => pending[0]({ domain: "fooquest", name: "Foo Quest" }));
    update({ active: false, selectedGame: bar });
    await advance(50);
    expect(calls(bridge, "resolve_nexus_domain")).toHaveLength(1);
    update({ active: true, selectedGame: foo });
    await advance(20);
    expect(calls(bridge, "resolve_nexus_domain")).toHaveLength(2);
  });
});

describe("the browsing view", () => {
  it("is built at the area's bounds, and moves only by a pixel or more", async () => {
    localStorage.setItem("mod-manager:browse-translate", "0");
    const { bridge } = await withView();
    expect(calls(bridge, "create_browse_webview")[0].args).toEqual({
      url: "https://www.nexusmods.com/games/witcher3",
      bounds: { x: 260, y: 180, width: 900, height: 560 },
    });
    expect(calls(bridge, "set_browse_translate")).toHaveLength(0);
    areaRect = { left: 260.4, top: 180.3, width: 900.2, height: 559.6 };
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(calls(bridge, "update_browse_webview_bounds")).toHaveLength(0);
    areaRect = { left: 261, top: 180, width: 880, height: 560 };
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(calls(bridge, "update_browse_webview_bounds").map((call) => call.args.bounds)).toEqual([{ x: 261, y: 180, width: 880, height: 560 }]);
  });

  it("is built only once the program's addresses are in, on their hosts", async () => {
    resetEndpointsForTests(null);
    let answer: (response: Response) => void = () => {};
    vi.stubGlobal("fetch", vi.fn(() => new Promise<Response>((resolve) => (answer = resolve))));
    const bridge = installFakeBridge(kBrowseViewAnswers);
    renderScreen();
    await advance(500);
    expect(calls(bridge, "create_browse_webview")).toHaveLength(0);
    await act(async () => answer(new Response(JSON.stringify({ nexusWeb: "http://127.0.0.1:9100" }))));
    await advance(300);
    expect(calls(bridge, "create_browse_webview").map((call) => call.args.url)).toEqual(["http://127.0.0.1:9100/games/witcher3"]);
    vi.unstubAllGlobals();
  });

  it("switches the translation on with the view unless it was switched off", async () => {
    const { bridge } = await withView();
    expect(calls(bridge, "set_browse_translate").map((call) => call.args)).toEqual([{ enabled: true }]);
  });

  it.each([
    ["narrower than 50 pixels", { left: 260, top: 180, width: 49, height: 560 }],
    ["lower than 50 pixels", { left: 260, top: 180, width: 900, height: 49.4 }],
  ])("is neither built nor moved for an area %s", async (_name, rect) => {
    areaRect = rect;
    const bridge = installFakeBridge(kBrowseViewAnswers);
    renderScreen();
    await advance(300);
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(calls(bridge, "create_browse_webview")).toHaveLength(0);
    expect(calls(bridge, "update_browse_webview_bounds")).toHaveLength(0);
  });

  it.each([
    ["the site dialog", () => fireEvent.click(screen.getByText("添加网址")), () => fireEvent.click(screen.getByText("取消"))],
    ["the download queue", () => fireEvent.click(screen.getByRole("button", { name: /下载队列/ })), () => fireEvent.click(screen.getByTitle("收起"))],
  ])("hides under %s and, once it closes, shows again at the bounds sent anew", async (_name, open, close) => {
    const visible = vi.fn();
    const { bridge } = await withView({}, { onWebViewVisibleChange: visible });
    expect(visible).toHaveBeenLastCalledWith(true);
    const before = bridge.calls.length;
    await act(async () => open());
    await advance(20);
    expect(bridge.calls.slice(before).map((call) => call.command)).toContain("hide_browse_webview");
    expect(visible).toHaveBeenLastCalledWith(false);
    // Nothing moves the view while it is covered.
    areaRect = { left: 300, top: 200, width: 700, height: 500 };
    await act(async () => window.dispatchEvent(new Event("resize")));
    expect(calls(bridge, "update_browse_webview_bounds")).toHaveLength(0);
    await act(async () => close());
    await advance(20);
    expect(calls(bridge, "show_browse_webview").length).toBeGreaterThanOrEqual(2);
    expect(visible).toHaveBeenLastCalledWith(true);
    expect(calls(bridge, "update_browse_webview_bounds").map((call) => call.args.bounds)).toEqual([{ x: 300, y: 200, width: 700, height: 500 }]);
  });

  it("leaves the floating buttons' places free, and makes room again when a button is put elsewhere", async () => {
    // The docked column of the right edge, over the area's right side.
    const places: Record<string, Point> = { ask: { x: 1120, y: 600 }, ai: { x: 1120, y: 680 } };
    const stops = Object.keys(places).map((key) =>
      registerOrb(key, { position: () => places[key], move: (point) => (places[key] = point) }),
    );
    try {
      const { bridge } = await withView();
      expect(calls(bridge, "create_browse_webview")[0].args.bounds).toEqual({ x: 260, y: 180, width: 1120 - 8 - 260, height: 560 });
      // Dragged to the area's bottom edge and dropped: the layout pass that follows moves the view's edge.
      places.ai = { x: 700, y: 700 };
      places.ask = { x: 1200, y: 60 };
      await act(async () => runOrbLayout());
      expect(calls(bridge, "update_browse_webview_bounds").map((call) => call.args.bounds)).toEqual([
        { x: 260, y: 180, width: 900, height: 700 - 8 - 180 },
      ]);
    } finally {
      stops.forEach((stop) => stop());
    }
  });

  it("hides under the page's own panel or dialog, still placed for the assistant, and shows again when it goes", async () => {
    const visible = vi.fn();
    const { bridge, update } = await withView({}, { onWebViewVisibleChange: visible });
    update({ onWebViewVisibleChange: visible, pageOverlayOpen: true });
    await advance(20);
    expect(commands(bridge).at(-1)).toBe("hide_browse_webview");
    expect(visible).toHaveBeenLastCalledWith(false);
    // A browsing-view message or a resize does not bring it over the panel, though it is still placed.
    act(() => bridge.push("browse-navigated", "https://www.nexusmods.com/games/witcher3/mods/1"));
    areaRect = { left: 300, top: 200, width: 700, height: 500 };
    await act(async () => window.dispatchEvent(new Event("resize")));
    await advance(20);
    expect(calls(bridge, "show_browse_webview")).toHaveLength(1);
    expect(calls(bridge, "update_browse_webview_bounds").map((call) => call.args.bounds)).toEqual([{ x: 300, y: 200, width: 700, height: 500 }]);
    update({ onWebViewVisibleChange: visible, pageOverlayOpen: false });
    await advance(20);
    expect(calls(bridge, "show_browse_webview")).toHaveLength(2);
    expect(visible).toHaveBeenLastCalledWith(true);
  });

  it("hides when the screen is left and is shown again when it comes back", async () => {
    const visible = vi.fn();
    const { bridge, update } = await withView({}, { onWebViewVisibleChange: visible });
    update({ active: false, onWebViewVisibleChange: visible });
    await advance(20);
    expect(commands(bridge).at(-1)).toBe("hide_browse_webview");
    expect(visible).toHaveBeenLastCalledWith(false);
    update({ active: true, onWebViewVisibleChange: visible });
    await advance(20);
    expect(visible).toHaveBeenLastCalledWith(true);
    // Coming back re-sends the bounds, though they did not change.
    expect(calls(bridge, "update_browse_webview_bounds").map((call) => call.args.bounds)).toEqual([
      { x: 260, y: 180, width: 900, height: 560 },
    ]);
  });

  it("navigates behind the loading overlay; about:blank ends it without changing the shown address", async () => {
    const { bridge } = await withView();
    act(() => bridge.push("browse-navigated", "https://www.nexusmods.com/games/witcher3/mods/1"));
    expect(screen.getByTitle("https://www.nexusmods.com/games/witcher3/mods/1")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("隐藏该内置站点（可在添加网址中恢复）")[0]);
    await advance(20);
    expect(screen.getByTestId("browse-loading").textContent).toContain("正在加载 Thunderstore...");
    expect(commands(bridge).slice(-2)).toEqual(["hide_browse_webview", "navigate_browse_webview"]);
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://thunderstore.io/c/the-witcher-3-wild-hunt/");
    // A new site forgets the address the view reported.
    expect(screen.getByTitle("https://thunderstore.io/c/the-witcher-3-wild-hunt/")).toBeTruthy();
    const shows = calls(bridge, "show_browse_webview").length;
    act(() => bridge.push("browse-navigated", "about:blank"));
    await advance(20);
    expect(screen.queryByTestId("browse-loading")).toBeNull();
    expect(calls(bridge, "show_browse_webview")).toHaveLength(shows + 1);
    expect(screen.getByTitle("https://thunderstore.io/c/the-witcher-3-wild-hunt/")).toBeTruthy();
  });

  it("ends the loading overlay after 8 s without an answer and shows the view", async () => {
    const { bridge } = await withView();
    fireEvent.click(screen.getByRole("tab", { name: "Thunderstore" }));
    await advance(20);
    const shows = calls(bridge, "show_browse_webview").length;
    await advance(7900, 100);
    expect(screen.getByTestId("browse-loading")).toBeTruthy();
    await advance(200, 100);
    expect(screen.queryByTestId("browse-loading")).toBeNull();
    expect(calls(bridge, "show_browse_webview")).toHaveLength(shows + 1);
  });

  it("goes back, forward and reloads, and closes the view with the screen", async () => {
    const { bridge, unmount } = await withView();
    fireEvent.click(screen.getByTitle("后退"));
    fireEvent.click(screen.getByTitle("前进"));
    fireEvent.click(screen.getByTitle("重新加载"));
    await advance(10);
    expect(calls(bridge, "browse_webview_history").map((call) => call.args.direction)).toEqual(["back", "forward"]);
    expect(calls(bridge, "reload_browse_webview")).toHaveLength(1);
    unmount();
    expect(commands(bridge).at(-1)).toBe("destroy_browse_webview");
  });

  it("asks for the Nexus login 300 ms and 2.5 s after the site shows, and offers the matching button", async () => {
    const { bridge } = await withView();
    expect(calls(bridge, "check_browse_auth")).toHaveLength(1);
    await advance(2300, 100);
    expect(calls(bridge, "check_browse_auth")).toHaveLength(2);
    const login = screen.getByRole("button", { name: "登录 N网" });
    expect(login.getAttribute("title")).toBe("点击在 N网 登录一次。登录后免费账号下载时会自动走授权流程，不再被重定向");
    act(() => bridge.push("browse-auth-state", { loggedIn: true, url: null }));
    expect(screen.getByText("✓ N网 已登录").getAttribute("title")).toBe('已在 N网 登录；点击进入 "我的内容"');
    fireEvent.click(screen.getByText("✓ N网 已登录"));
    await advance(20);
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://www.nexusmods.com/users/myaccount");
    expect(screen.getByTestId("browse-loading")).toBeTruthy();
    act(() => bridge.push("browse-auth-state", { loggedIn: null, url: null }));
    fireEvent.click(screen.getByText("登录 N网"));
    await advance(20);
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://users.nexusmods.com/auth/sign_in");
    // Another site has no login state and no button.
    fireEvent.click(screen.getByRole("tab", { name: "Thunderstore" }));
    expect(screen.queryByText(/登录 N网|N网 已登录/)).toBeNull();
  });

  it("shows a failure to open the sign-in page as a notice", async () => {
    await withView({ navigate_browse_webview: () => Promise.reject("导航失败: 网络不可用") });
    fireEvent.click(screen.getByText("登录 N网"));
    await advance(20);
    expect(screen.getByRole("status").textContent).toBe("导航失败: 网络不可用");
    await advance(5000, 100);
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("the assistant's requests to open an address", () => {
  const request = (nonce: number, url = `https://www.nexusmods.com/skyrim/mods/${nonce}`): BrowseRequest => ({ url, nonce });

  it("tries every 250 ms and answers true at the first navigation that works", async () => {
    let failures = 2;
    const answered = vi.fn();
    const bridge = installFakeBridge({
      ...kBrowseViewAnswers,
      navigate_browse_webview: () => (failures-- > 0 ? Promise.reject("浏览窗口尚未创建") : null),
    });
    localStorage.setItem("mod-manager:browse-native", "1");
    renderScreen({ request: request(7), onRequestAnswered: answered });
    // The native mode gives way to the web mode, and that choice is stored.
    await advance(10);
    expect(localStorage.getItem("mod-manager:browse-native")).toBe("0");
    expect(screen.queryByTestId("browse-native")).toBeNull();
    await advance(230);
    expect(calls(bridge, "navigate_browse_webview")).toHaveLength(0);
    await advance(10);
    expect(calls(bridge, "navigate_browse_webview")).toHaveLength(1);
    await advance(500);
    expect(calls(bridge, "navigate_browse_webview").map((call) => call.args.url)).toEqual(Array(3).fill("https://www.nexusmods.com/skyrim/mods/7"));
    expect(answered.mock.calls).toEqual([[7, true]]);
  });

  it("answers false after 20 failed attempts, and a newer request stops the older one without an answer", async () => {
    const answered = vi.fn();
    const bridge = installFakeBridge({ ...kBrowseViewAnswers, navigate_browse_webview: () => Promise.reject("浏览窗口尚未创建") });
    areaRect = { left: 0, top: 0, width: 10, height: 10 };
    const { update } = renderScreen({ request: request(1), onRequestAnswered: answered });
    await advance(2500);
    expect(calls(bridge, "navigate_browse_webview")).toHaveLength(10);
    update({ request: request(2), onRequestAnswered: answered });
    await advance(20 * 250 + 100);
    const urls = calls(bridge, "navigate_browse_webview").map((call) => String(call.args.url));
    expect(urls.filter((url) => url.endsWith("/1"))).toHaveLength(10);
    expect(urls.filter((url) => url.endsWith("/2"))).toHaveLength(20);
    expect(answered.mock.calls).toEqual([[2, false]]);
  });

  it("are not followed in the browser preview", async () => {
    const answered = vi.fn();
    renderScreen({ request: request(3), onRequestAnswered: answered });
    await advance(6000, 250);
    expect(answered).not.toHaveBeenCalled();
  });
});
