import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kDefaultEndpoints, resetEndpointsForTests } from "../../client/endpoints";
import type { FakeBridge } from "../../test/fake-bridge";
import { advance, kPageTimers } from "../../test/fake-timers";
import { renderBrowseScreen, type CommandAnswers } from "../../test/browse-screen";

let measurable = true;
beforeEach(() => {
  vi.useFakeTimers({ toFake: [...kPageTimers] });
  resetEndpointsForTests(kDefaultEndpoints);
  localStorage.setItem("mod-manager:catalog-translate", "0");
  measurable = true;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const id = this.dataset.testid;
    if (!measurable || (id !== "browse-area" && id !== "browse-native")) return new DOMRect(0, 0, 0, 0);
    return new DOMRect(260, 180, 900, 560);
  });
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const kFilePage = "https://www.nexusmods.com/witcher3/mods/5?tab=files&file_id=77";
const viewCommands = (bridge: FakeBridge) =>
  bridge.calls
    .map((call) => (call.command === "navigate_browse_webview" ? `navigate ${String(call.args.url)}` : call.command))
    .filter((name) => /browse_webview|navigate/.test(name) && name !== "update_browse_webview_bounds");
const notice = () => screen.queryByRole("status")?.textContent ?? null;

async function renderScreen(native: boolean, answers: CommandAnswers = {}) {
  const bridge = renderBrowseScreen(native, {
    fetch_catalog_page: () => ({ mods: [], total: 0, offset: 0, hasMore: false, engine: "graphql" }),
    ...answers,
  });
  await advance(300);
  return bridge;
}

describe("the web authorisation of a Nexus file", () => {
  it("opens the file page over the native list, guides through the login, and comes back to the list", async () => {
    const bridge = await renderScreen(true);
    expect(viewCommands(bridge)).toEqual([]);
    act(() => bridge.push("browse-card-nxm", { url: kFilePage, request: { source: "nexus", domain: "witcher3", modId: "5" } }));
    await advance(20);
    expect(calls(bridge, "create_browse_webview")[0].args).toEqual({
      url: "https://www.nexusmods.com/games/witcher3",
      bounds: { x: 260, y: 180, width: 900, height: 560 },
    });
    // Created, then shown and hidden once (so that it is placed), then sent to the file page.
    const sequence = viewCommands(bridge);
    const at = (name: string, from: number) => sequence.indexOf(name, from);
    const shown = at("show_browse_webview", at("create_browse_webview", 0));
    expect(shown).toBeGreaterThan(0);
    expect(at(`navigate ${kFilePage}`, at("hide_browse_webview", shown))).toBeGreaterThan(shown);
    expect(notice()).toBe("N网文件页已打开，请手动点 Slow download → Mod manager download 完成授权");
    await advance(44_900);
    expect(notice()).not.toBeNull();
    // Each notice's own timer clears the line, so the first runs out before the next one is looked at.
    await advance(200);
    expect(notice()).toBeNull();

    // The login page: shown over the list, with the login notice for 60 s.
    const before = calls(bridge, "show_browse_webview").length;
    act(() => bridge.push("browse-navigated", "https://users.nexusmods.com/users/login?redirect=x"));
    await advance(10);
    expect(calls(bridge, "show_browse_webview").length).toBe(before + 1);
    expect(notice()).toBe(
      "N网未登录：请先在右上角点击头像（或打开「外部浏览器」）登录 www.nexusmods.com，登录完成后本程序会自动回授权页。",
    );
    await advance(59_900);
    expect(notice()).not.toBeNull();
    await advance(200);
    expect(notice()).toBeNull();

    // The file page with the confirmation mark ends the pending page: a later login page says nothing.
    act(() => bridge.push("browse-navigated", "https://www.nexusmods.com/witcher3/mods/5?tab=files&file_id=77&nmm=1"));
    act(() => bridge.push("browse-navigated", "https://users.nexusmods.com/users/login"));
    await advance(10);
    expect(notice()).toBeNull();

    // The user went to web mode meanwhile; the end brings the list back.
    fireEvent.click(screen.getByRole("button", { name: "网页" }));
    expect(localStorage.getItem("mod-manager:browse-native")).toBe("0");
    const hidesBefore = calls(bridge, "hide_browse_webview").length;
    act(() => bridge.push("browse-nxm-finished", { ok: true, message: null, returnUrl: null }));
    await advance(20);
    expect(calls(bridge, "hide_browse_webview").length).toBeGreaterThan(hidesBefore);
    expect(notice()).toBe("N网授权成功，已加入下载队列");
    expect(screen.getByTestId("browse-native")).toBeTruthy();
    expect(localStorage.getItem("mod-manager:browse-native")).toBe("1");
  });

  it("started from the web view, hides the view and goes to the address the back end gives", async () => {
    const bridge = await renderScreen(false);
    expect(calls(bridge, "create_browse_webview")).toHaveLength(1);
    act(() => bridge.push("browse-card-nxm", { url: kFilePage, request: { source: "nexus", domain: "witcher3", modId: "5" } }));
    await advance(20);
    expect(calls(bridge, "create_browse_webview")).toHaveLength(1);
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe(kFilePage);
    act(() => bridge.push("browse-nxm-finished", { ok: false, message: "", returnUrl: "https://www.nexusmods.com/witcher3/mods/5" }));
    await advance(20);
    expect(notice()).toBe("N网网页授权失败，请重试");
    expect(calls(bridge, "navigate_browse_webview").at(-1)?.args.url).toBe("https://www.nexusmods.com/witcher3/mods/5");
    expect(screen.queryByTestId("browse-native")).toBeNull();
    expect(localStorage.getItem("mod-manager:browse-native")).toBe("0");
  });

  it.each([
    ["https://users.nexusmods.com/users/login?x=1", "N网未登录：请先在右上角登录 www.nexusmods.com，登录后再点一次下载。"],
    [
      "https://www.nexusmods.com/users/myaccount?tab=download+history",
      "N网始终把该文件重定向到下载历史（通常是该文件已下载过）。请在文件列表里手动点 Slow download → Mod manager download，或在下载历史中查看。",
    ],
  ])("gives up at %s with its notice for 30 s", async (address, text) => {
    const bridge = await renderScreen(true);
    act(() => bridge.push("browse-card-nxm", { url: kFilePage, request: { source: "nexus", domain: "witcher3", modId: "5" } }));
    await advance(20);
    const shows = calls(bridge, "show_browse_webview").length;
    act(() => bridge.push("browse-neednxm-giveup", address));
    await advance(10);
    expect(calls(bridge, "show_browse_webview").length).toBe(shows + 1);
    expect(notice()).toBe(text);
    await advance(29_900);
    expect(notice()).toBe(text);
    await advance(200);
    expect(notice()).toBeNull();
    // Nothing is pending any more: a login page now says nothing.
    act(() => bridge.push("browse-navigated", "https://users.nexusmods.com/users/login"));
    await advance(10);
    expect(notice()).toBeNull();
  });

  it("says the view is not ready when the area cannot be measured, and names a failed opening", async () => {
    const bridge = await renderScreen(true, {
      create_browse_webview: () => {
        throw "浏览窗口只在桌面程序里可用";
      },
    });
    measurable = false;
    act(() => bridge.push("browse-card-nxm", { url: kFilePage, request: { source: "nexus", domain: "witcher3", modId: "5" } }));
    await advance(20);
    expect(notice()).toBe("webview 尚未就绪，请先切到网页模式一次");
    expect(calls(bridge, "create_browse_webview")).toHaveLength(0);

    measurable = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    act(() => bridge.push("browse-card-nxm", { url: kFilePage, request: { source: "nexus", domain: "witcher3", modId: "5" } }));
    await advance(20);
    expect(notice()).toBe("N网文件页打开失败: 浏览窗口只在桌面程序里可用");
  });
});

const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command);
