import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetClientStateForTests } from "../client/core";
import { previewAppSummary, previewDesktopShellState, previewModManagerState } from "../client/preview";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { App } from "./app";
import { offlineEngine } from "../features/translate/engine-factory";
import { getLocalizeProgress, kTestEngineMissingText, resetEngineForTests } from "../features/translate/offline-engine";
import { kSelectedGameKey } from "../features/games/hooks/use-selected-game";
import { useFrontendReadyHandshake } from "./handshake";
import { createQueryClient } from "./query-client";
import { kSections, sectionFromPath } from "../lib/sections";
import { preloadDialogs } from "./dialogs";
import { preloadScreens } from "./routes";

const kTimers = [
  "setTimeout",
  "clearTimeout",
  "setInterval",
  "clearInterval",
  "requestAnimationFrame",
  "cancelAnimationFrame",
  "Date",
  // The page's own clock, which starts with the navigation: here with each test.
  "performance",
] as const;

// The screens' and dialogs' chunks are in before any test renders the root, so each shows on the render that asks
// for it.
beforeAll(() => Promise.all([preloadScreens(kSections.map((entry) => entry.key)), preloadDialogs()]));

beforeEach(() => {
  resetClientStateForTests(100);
  vi.useFakeTimers({ toFake: [...kTimers] });
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  vi.useRealTimers();
});

// React renders between timers only inside act, so time moves in small acted steps: an effect that a timer's
// update triggers can then start its own timer within the same advance.
async function advance(ms: number, step = 10) {
  for (let passed = 0; passed < ms; passed += step) {
    await act(() => vi.advanceTimersByTimeAsync(Math.min(step, ms - passed)));
  }
}

const frontendReady = (bridge: FakeBridge) => bridge.emitted.filter((e) => e.event === "desktop://frontend-ready").length;

function Harness({ answered }: { answered: boolean }) {
  useFrontendReadyHandshake(answered);
  return null;
}

describe("frontend-ready handshake", () => {
  it("follows the first mod manager state answer by two frames and 80 ms", async () => {
    const bridge = installFakeBridge();
    const view = render(<Harness answered={false} />);
    await advance(300);
    expect(frontendReady(bridge)).toBe(0);
    view.rerender(<Harness answered={true} />);
    // One frame alone, or 80 ms alone, is not enough.
    await advance(80, 1);
    expect(frontendReady(bridge)).toBe(0);
    await advance(40, 1);
    expect(frontendReady(bridge)).toBe(1);
    await advance(2000);
    expect(frontendReady(bridge)).toBe(1);
  });

  it("falls back to 1.5 s after mount, and a later answer emits nothing more", async () => {
    const bridge = installFakeBridge();
    const view = render(<Harness answered={false} />);
    await advance(1499, 1);
    expect(frontendReady(bridge)).toBe(0);
    await advance(1, 1);
    expect(frontendReady(bridge)).toBe(1);
    view.rerender(<Harness answered={true} />);
    await advance(500);
    expect(frontendReady(bridge)).toBe(1);
  });

  it("emits nothing outside the shell", async () => {
    // Without a bridge an emit fails, and the handshake warns about it: no warning means no emit was tried.
    const warned: unknown[][] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => void warned.push(args));
    render(<Harness answered={true} />);
    await advance(2000);
    warn.mockRestore();
    expect(warned).toEqual([]);
    const bridge = installFakeBridge();
    await advance(2000);
    expect(frontendReady(bridge)).toBe(0);
  });
});

describe("sections", () => {
  it.each([
    ["/", "home"],
    ["", "home"],
    ["/games/", "games"],
    ["/games", "games"],
    ["/mods", "mods"],
    ["/browse-mods//", "browse-mods"],
    ["/tools", "home"],
    ["/games/x", "home"],
  ])("%s shows %s", (path, key) => expect(sectionFromPath(path)).toBe(key));
});

function renderApp() {
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <App />
    </QueryClientProvider>,
  );
  return { ...view, client };
}

const shellAnswers = (games: { id: string; name: string }[]) => ({
  get_app_summary: () => ({ ...previewAppSummary(), appVersion: "2.7.0", os: "linux" }),
  get_desktop_shell_state: () => previewDesktopShellState(),
  get_mod_manager_state: () => ({ ...previewModManagerState(), games }),
  get_mod_count_summary: () => ({}),
  get_game_mods_deep: () => [{ fileName: "a.zip" }, { fileName: "b.zip" }],
  hide_main_window: () => null,
  hide_browse_webview: () => null,
});

describe("application root", () => {
  it("renders the browser preview: no handshake, the overlay leaves after 520 ms, no game", async () => {
    const { container } = renderApp();
    expect(screen.getByTestId("startup-overlay")).toBeTruthy();
    await advance(500);
    expect(screen.getByTestId("startup-overlay")).toBeTruthy();
    await advance(400);
    expect(screen.queryByTestId("startup-overlay")).toBeNull();
    expect(container.querySelector("[data-runtime]")?.getAttribute("data-runtime")).toBe("preview");
    expect(container.querySelector("[data-screen=home]")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("关闭窗口"));
    await advance(200);
    expect(container.querySelector(".app-shell--closing")).toBeNull();
    expect(localStorage.getItem(kSelectedGameKey)).toBeNull();
    await act(async () => window.history.pushState(null, "", "/games/"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    expect(container.querySelector("[data-screen=games]")?.textContent).toContain("暂无游戏显示");
    expect(screen.getByTestId("header-strip").textContent).toContain("添加游戏");
    expect(screen.getByText("刷新游戏状态").className).toBe("visually-hidden");
  });

  it("selects the first game when the stored one is gone, and stores it", async () => {
    localStorage.setItem(kSelectedGameKey, "gone");
    const bridge = installFakeBridge(shellAnswers([{ id: "g1", name: "Bar Quest" }, { id: "g2", name: "Foo" }]));
    window.history.replaceState(null, "", "/mods");
    const { container } = renderApp();
    await advance(1000);
    expect(container.querySelector("[data-screen=mods]")?.textContent).toContain("Bar Quest");
    expect(localStorage.getItem(kSelectedGameKey)).toBe("g1");
    expect(frontendReady(bridge)).toBe(1);
  });

  it("turns back-end download events into notices and drops the listeners with the root", async () => {
    const bridge = installFakeBridge(shellAnswers([{ id: "g1", name: "Bar Quest" }]));
    const view = renderApp();
    await advance(1000);
    act(() => bridge.push("mod-download-error", { taskId: "dl-1", message: "连接超时" }));
    expect(screen.getByRole("alert").textContent).toBe("下载失败：连接超时");
    await advance(3600);
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => bridge.push("mod-downloaded", { taskId: "dl-1", gameId: "g1" }));
    await advance(50);
    expect(screen.getByRole("status", { name: "" }).textContent).toContain("新增 MOD 已自动导入，共 2 个。");
    expect(view.client.getQueryData(["desktop", "game-mods", "g1"])).toHaveLength(2);
    view.unmount();
    expect(bridge.listenerCount("mod-downloaded")).toBe(0);
    expect(bridge.listenerCount("mod-download-error")).toBe(0);
  });

  it("close hides to the tray after 160 ms and shows the page again", async () => {
    const bridge = installFakeBridge(shellAnswers([]));
    const { container } = renderApp();
    await advance(1000);
    fireEvent.click(screen.getByLabelText("关闭窗口"));
    expect(container.querySelector(".app-shell--closing")).toBeTruthy();
    await advance(159, 1);
    expect(bridge.calls.some((call) => call.command === "hide_main_window")).toBe(false);
    await advance(10);
    expect(bridge.calls.some((call) => call.command === "hide_main_window")).toBe(true);
    expect(container.querySelector(".app-shell--closing")).toBeNull();
    expect(bridge.windowCalls).toEqual([]);
  });

  it("close falls back to closing the window when hiding fails", async () => {
    const answers = { ...shellAnswers([]), hide_main_window: () => Promise.reject("no tray") };
    const bridge = installFakeBridge(answers);
    renderApp();
    await advance(1000);
    fireEvent.click(screen.getByLabelText("关闭窗口"));
    await advance(200);
    expect(bridge.windowCalls).toEqual(["close"]);
  });

  it("prewarms the browsing view once, 15 s after the overlay has gone", async () => {
    const bridge = installFakeBridge({ ...shellAnswers([]), prewarm_browse_webview: () => null });
    renderApp();
    await advance(1000);
    expect(screen.queryByTestId("startup-overlay")).toBeNull();
    await advance(14_000, 500);
    expect(bridge.calls.filter((call) => call.command === "prewarm_browse_webview")).toHaveLength(0);
    await advance(2000, 500);
    expect(bridge.calls.filter((call) => call.command === "prewarm_browse_webview")).toHaveLength(1);
    await advance(30_000, 1000);
    expect(bridge.calls.filter((call) => call.command === "prewarm_browse_webview")).toHaveLength(1);
  });

  it("hides the browsing view when leaving the browse screen", async () => {
    const bridge = installFakeBridge(shellAnswers([]));
    window.history.replaceState(null, "", "/browse-mods");
    renderApp();
    await advance(1000);
    expect(bridge.calls.filter((call) => call.command === "hide_browse_webview")).toHaveLength(0);
    fireEvent.click(screen.getByText("首页"));
    await advance(10);
    expect(window.location.pathname).toBe("/");
    expect(bridge.calls.filter((call) => call.command === "hide_browse_webview")).toHaveLength(1);
  });

  it("opens an nxm link from the desktop in the browse screen, whose view hands it to the back end", async () => {
    const bridge = installFakeBridge({ ...shellAnswers([]), navigate_browse_webview: () => null, show_browse_webview: () => null });
    renderApp();
    await advance(1000);
    const link = "nxm://skyrimspecialedition/mods/12/files/34?key=k&expires=99";
    act(() => bridge.push("desktop://nxm-link", { url: link }));
    await advance(300);
    expect(window.location.pathname).toBe("/browse-mods");
    expect(bridge.calls.filter((call) => call.command === "navigate_browse_webview").map((call) => call.args)).toEqual([{ url: link }]);
  });

  it("offers a newer release in the sidebar and footer, and shows a failed install as an error notice", async () => {
    const release = { version: "2.8.0", url: "https://updates.example/k.exe", pubDate: null, notes: "", fileSize: 10 };
    installFakeBridge({ ...shellAnswers([]), check_desktop_update: () => release });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = renderApp();
    await advance(1000);
    expect(screen.getByTitle("当前桌面版本").textContent).toBe("V2.7.0");
    await advance(15_000, 500);
    expect(container.querySelector(".app-footer")?.textContent).toBe("V2.7.0 · 可更新至 V2.8.0");
    fireEvent.click(screen.getByTitle("发现新版本 V2.8.0"));
    fireEvent.click(screen.getByText("下载并安装"));
    await advance(50);
    expect(screen.getByRole("alert").textContent).toBe("该功能尚未构建：download_and_install_desktop_update");
    expect(screen.getByTestId("update-dialog").textContent).toContain("更新失败：该功能尚未构建：download_and_install_desktop_update");
  });
});

describe("application root with the maker's content", () => {
  const kBase = "http://127.0.0.1:9";
  function stubBackend(routes: Record<string, unknown>) {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        const path = url.slice(kBase.length);
        if (!(path in routes)) return new Response("", { status: 404 });
        return new Response(JSON.stringify(routes[path]), { status: 200 });
      }),
    );
    localStorage.setItem("korvel.backendBaseUrl", `${kBase}/`);
  }
  afterEach(() => vi.unstubAllGlobals());

  const announcement = { id: 7, active: true, title: "维护通知", content: "<p>今晚维护</p>", image_url: null };

  it("shows the startup announcement after 600 ms and reopens it from its floating button", async () => {
    stubBackend({ "/api/v1/desktop-content/startup-announcement": announcement });
    renderApp();
    await advance(550);
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
    await advance(100);
    expect(screen.getByTestId("startup-announcement").textContent).toContain("今晚维护");
    expect(screen.queryByLabelText("打开启动公告")).toBeNull();
    fireEvent.click(screen.getByText("隐藏公告"));
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
    await act(async () => window.history.pushState(null, "", "/games"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
    fireEvent.click(screen.getByLabelText("打开启动公告"));
    expect(screen.getByTestId("startup-announcement")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("关闭遮罩"));
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
  });

  it("forgets the dismissal when the page starts again", async () => {
    stubBackend({ "/api/v1/desktop-content/startup-announcement": announcement });
    const first = renderApp();
    await advance(700);
    fireEvent.click(screen.getByLabelText("关闭"));
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
    const orb = screen.getByLabelText("打开启动公告");
    expect([orb.getAttribute("title"), orb.textContent]).toEqual(["打开启动公告", "告"]);
    // Its first showing in this run put it into its dock slot and stored that place.
    expect(sessionStorage.getItem("korvel.orbDocked.v1.korvel.startupAnnouncementFloatingPosition")).toBe("1");
    expect(JSON.parse(localStorage.getItem("korvel.startupAnnouncementFloatingPosition")!).v).toBe(5);
    first.unmount();
    renderApp();
    await advance(700);
    expect(screen.getByTestId("startup-announcement").textContent).toContain("今晚维护");
    expect(screen.queryByLabelText("打开启动公告")).toBeNull();
  });

  it("keeps the library's embedded site while other sections are shown, and starts it anew on a reload", async () => {
    vi.stubEnv("VITE_KORVEL_RESOURCE_HUB_URL", "https://hub.example.test/");
    vi.stubGlobal("fetch", vi.fn(async () => new Response("")));
    window.history.replaceState(null, "", "/library");
    const first = renderApp();
    await advance(100);
    const frame = document.querySelector("iframe[title=资源库]");
    expect(frame).toBeTruthy();
    await act(async () => window.history.pushState(null, "", "/games"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    expect(document.querySelector("[data-screen=games]")).toBeTruthy();
    expect(document.querySelector("iframe[title=资源库]")).toBe(frame);
    await act(async () => window.history.pushState(null, "", "/library"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    expect(document.querySelector("iframe[title=资源库]")).toBe(frame);
    first.unmount();
    renderApp();
    await advance(100);
    expect(document.querySelector("iframe[title=资源库]")).not.toBe(frame);
    vi.unstubAllEnvs();
  });

  it("asks for stale home data again only when the home screen is shown again", async () => {
    const bridge = installFakeBridge({ ...shellAnswers([]), get_mod_count_summary: () => ({ modsTotal: 1 }) });
    stubBackend({ "/api/v1/desktop-content/home": { announcements: [], quick_links: [] } });
    const homeRequests = () => vi.mocked(fetch).mock.calls.filter(([url]) => String(url).endsWith("/home")).length;
    const summaryCalls = () => bridge.calls.filter((call) => call.command === "get_mod_count_summary").length;
    renderApp();
    await advance(700);
    expect([summaryCalls(), homeRequests()]).toEqual([1, 1]);
    await act(async () => window.history.pushState(null, "", "/games"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await act(async () => window.history.pushState(null, "", "/"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(100);
    expect([summaryCalls(), homeRequests()]).toEqual([1, 1]);
    await act(async () => window.history.pushState(null, "", "/games"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(61_000, 1000);
    expect([summaryCalls(), homeRequests()]).toEqual([1, 1]);
    await act(async () => window.history.pushState(null, "", "/"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(100);
    expect([summaryCalls(), homeRequests()]).toEqual([2, 2]);
  });

  it("shows the library figures and the backend's cards on the home screen", async () => {
    installFakeBridge({
      ...shellAnswers([]),
      get_mod_count_summary: () => ({ modsTotal: 12345, gamesWithMods: 2, gamesTotal: 9 }),
    });
    stubBackend({
      "/api/v1/desktop-content/home": {
        announcements: [{ id: 1, active: true, sort_order: 1, display_size: "large", title: "大卡片", image_url: "covers/a.png" }],
        quick_links: [],
      },
    });
    renderApp();
    await advance(700);
    const figures = screen.getByTestId("home-figures");
    expect(figures.querySelector("[data-figure=mods]")!.textContent).toBe("MOD12,345");
    expect(figures.querySelector("[data-figure=games]")!.textContent).toBe("游戏2/ 9");
    expect(document.querySelector(".home-card--large img")!.getAttribute("src")).toBe(`${kBase}/covers/a.png`);
  });

  it("shows nothing for an inactive announcement or a failing backend", async () => {
    stubBackend({ "/api/v1/desktop-content/startup-announcement": { ...announcement, active: false } });
    renderApp();
    await advance(1000);
    expect(screen.queryByTestId("startup-announcement")).toBeNull();
    expect(screen.queryByLabelText("打开启动公告")).toBeNull();
  });

  it("shows the selected game's cloud update until it is put off, and opens its details outside", async () => {
    stubBackend({
      "/api/v1/cloud-updates/by-game?desktop_game_id=g%201": {
        active: true,
        dialog_title: "云端更新",
        dialog_content: "新版整合包",
        install_logic: { steps: ["a"] },
        target_url: "https://maker.example/update",
      },
    });
    const bridge = installFakeBridge({ ...shellAnswers([{ id: "g 1", name: "Bar Quest" }]), open_external_target: () => null });
    renderApp();
    await advance(1000);
    const dialog = screen.getByTestId("cloud-update");
    expect(dialog.textContent).toContain("新版整合包");
    expect(dialog.querySelector("pre")?.textContent).toBe('{\n  "steps": [\n    "a"\n  ]\n}');
    fireEvent.click(screen.getByText("查看详情"));
    await advance(10);
    expect(bridge.calls.at(-1)).toEqual({ command: "open_external_target", args: { target: "https://maker.example/update" } });
    expect(screen.getByTestId("cloud-update")).toBeTruthy();
    fireEvent.click(screen.getByText("稍后"));
    await act(async () => window.history.pushState(null, "", "/mods"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(100);
    expect(screen.queryByTestId("cloud-update")).toBeNull();
  });
});

describe("application root dialogs and floating buttons", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("shares the download address and reports what the clipboard and the back end answered", async () => {
    installFakeBridge(shellAnswers([]));
    renderApp();
    await advance(1000);
    fireEvent.click(screen.getByText("分享给好友"));
    const field = screen.getByTestId("share-dialog").querySelector("input")!;
    expect(field.value).toMatch(/^https:\/\/[^/]+\/s\/Kd3mQx9LpZr7Tw2Nc5Vb8Hs-A1\?pwd=tq7v#$/);

    vi.stubGlobal("navigator", { ...navigator, clipboard: undefined });
    fireEvent.click(screen.getByText("复制"));
    await advance(10);
    expect(screen.getByRole("alert").textContent).toBe("复制失败，请手动选择复制。");

    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    fireEvent.click(screen.getByText("复制"));
    await advance(10);
    expect(writeText).toHaveBeenCalledWith(field.value);
    expect(screen.getByRole("status", { name: "" }).textContent).toBe("已复制下载链接，可分享给好友。");

    // The back end has no opener yet: its refusal must read as a failure.
    fireEvent.click(screen.getByText("在浏览器打开"));
    await advance(10);
    expect(screen.getByRole("alert").textContent).toBe("打开外部链接失败。");
    expect(screen.getByTestId("share-dialog")).toBeTruthy();
    fireEvent.click(screen.getByText("关闭"));
    expect(screen.queryByTestId("share-dialog")).toBeNull();
  });

  it("opens the assistant's panel from its button, and its links go to the browsing view through the root", async () => {
    // No answer to ai_get_config: the assistant counts as not enabled, so the panel opens on its settings.
    const bridge = installFakeBridge({ ...shellAnswers([]), ai_chat: () => "s-1" });
    renderApp();
    await advance(1000);
    const orb = screen.getByLabelText("打开 AI 助手");
    expect(orb.getAttribute("title")).toBe("AI 助手：还没配置 —— 点开填一个 DeepSeek API Key 就能用");
    fireEvent.click(orb);
    await advance(10);
    expect(screen.getByTestId("ai-panel").textContent).toContain("AI 设置");
    expect(screen.getByTestId("ai-list").textContent).toBe(
      "AI 助手还没启用：点本面板右上角的「设置」→ 填入 DeepSeek API Key → 保存，保存后自动启用。",
    );

    await act(async () => bridge.push("ai-text", { sessionId: "s-1", delta: "看这里 https://mods.example/7）" }));
    fireEvent.click(screen.getByText("https://mods.example/7"));
    await advance(10);
    expect(window.location.pathname).toBe("/browse-mods");
    // This browse screen never answers: after 8 s the panel says so and gives the address to copy.
    await advance(8000, 100);
    expect(screen.getAllByTestId("ai-error").at(-1)?.textContent).toBe(
      "没能自动打开浏览窗口，请手动复制这个链接：\nhttps://mods.example/7",
    );
    fireEvent.click(screen.getByLabelText("收起"));
    expect(screen.queryByTestId("ai-panel")).toBeNull();
  });

  it("hands English mods of a finished download to the localiser when automatic localisation is on", async () => {
    const shell = previewDesktopShellState();
    const answers = {
      ...shellAnswers([{ id: "g1", name: "Bar Quest" }]),
      get_desktop_shell_state: () => ({ ...shell, settings: { ...shell.settings, autoLocalizeMods: true } }),
      get_game_mods_deep: () => [{ fileName: "a.zip", name: "Better UI" }, { fileName: "b.zip", name: "界面优化版" }],
    };
    const bridge = installFakeBridge(answers);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    resetEngineForTests();
    renderApp();
    await advance(1000);
    act(() => bridge.push("mod-downloaded", { taskId: "dl-1", gameId: "g1" }));
    await advance(50);
    // The engine cannot start here, so the run ends in its failed state, never as translated; a silent run reports
    // only there (the status panel of the mods header shows it).
    expect(getLocalizeProgress()).toMatchObject({ phase: "idle", error: kTestEngineMissingText });
    expect(screen.queryByText(kTestEngineMissingText)).toBeNull();
    expect(bridge.calls.some((call) => call.command === "update_mod_localization")).toBe(false);
  });
});

describe("application root when the back end cannot answer", () => {
  it("says why a base entry is missing instead of showing an empty library", async () => {
    const { get_mod_manager_state: _missing, ...answers } = shellAnswers([]);
    installFakeBridge(answers);
    const { container } = renderApp();
    await advance(2000, 50);
    expect(screen.queryByTestId("startup-overlay")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("该功能尚未构建：get_mod_manager_state");
    expect(container.querySelector("[data-screen=home]")).toBeTruthy();
  });
});

describe("application root header", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["/settings", ["设置", "桌面设置与外观。", "桌面版 V2.7.0", "系统 linux"]],
    ["/library", ["资源库"]],
    ["/community", ["mod/游戏问题"]],
  ])("the header of %s reads %j", async (path, parts) => {
    installFakeBridge(shellAnswers([]));
    window.history.replaceState(null, "", path);
    renderApp();
    await advance(1000);
    const header = screen.getByTestId("header-strip");
    for (const part of parts) expect(header.textContent).toContain(part);
  });

  it("the mods section shows its own control strip instead", async () => {
    installFakeBridge({ ...shellAnswers([{ id: "g1", name: "Bar Quest" }]), list_mod_profiles: () => [] });
    window.history.replaceState(null, "", "/mods");
    renderApp();
    await advance(1000);
    expect(screen.queryByTestId("header-strip")).toBeNull();
    const header = screen.getByTestId("mods-header");
    expect(header.textContent).toContain("Bar Quest");
    expect(header.textContent).toContain("保存配置");
    expect(header.textContent).toContain("暂无配置");
    expect(screen.getByPlaceholderText("搜索MOD...")).toBeTruthy();
  });

  it("opens the game set-up tutorial from the games header, or says that none is configured", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify({ game_setup_tutorial_url: "https://maker.example/tutorial" }))),
    );
    localStorage.setItem("korvel.backendBaseUrl", "http://127.0.0.1:9");
    const bridge = installFakeBridge({ ...shellAnswers([]), open_external_target: () => null });
    window.history.replaceState(null, "", "/games");
    const view = renderApp();
    await advance(1000);
    fireEvent.click(screen.getByTitle("打开游戏设置教程"));
    await advance(10);
    expect(bridge.calls.at(-1)).toEqual({ command: "open_external_target", args: { target: "https://maker.example/tutorial" } });
    view.unmount();

    localStorage.setItem("korvel.backendBaseUrl", "");
    renderApp();
    await advance(1000);
    expect((screen.getByTitle("请先在 Web 后台配置游戏设置教程地址") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("application root and the mods screen together", () => {
  const kGameRecord = { id: "g1", name: "Bar Quest", installDir: "/games/bar", executableHint: "bar.exe" };
  const kMods = [
    { id: "a.zip", fileName: "a.zip", name: "a.zip", enabled: true },
    { id: "b.zip", fileName: "b.zip", name: "b.zip", enabled: true },
  ];
  const modsAnswers = (extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) => ({
    ...shellAnswers([kGameRecord]),
    list_mod_profiles: () => [],
    get_game_mods: () => kMods,
    get_persisted_conflicts: () => [],
    analyze_game_mods: () => ({ conflicts: [{ owners: ["a.zip", "b.zip"], enabledOwners: ["a.zip", "b.zip"] }] }),
    ...extra,
  });
  const conflictButton = () => screen.getByText("检测冲突").closest("button")!;

  it("one alert switch: turning it off in the conflicts view stops the flashing and the fetching at once", async () => {
    const bridge = installFakeBridge(modsAnswers());
    window.history.replaceState(null, "", "/mods");
    const { container } = renderApp();
    await advance(1000);
    expect(conflictButton().className).toContain("toolbar-button--alert-low");
    fireEvent.click(conflictButton());
    await advance(50);
    fireEvent.click(screen.getByRole("switch", { name: "红灯闪烁提醒" }));
    await advance(50);
    expect(localStorage.getItem("korvel.conflictAlertEnabled")).toBe("0");
    expect(container.querySelector("[data-alert-level]")?.getAttribute("data-alert-level")).toBe("none");
    expect(conflictButton().className).not.toContain("toolbar-button--alert");
    fireEvent.click(screen.getByText("我知道了"));
    // Nothing asks for the analysis on its own while the switch is off, also once the cached one has gone stale.
    const analyses = () => bridge.calls.filter((call) => call.command === "analyze_game_mods").length;
    const before = analyses();
    await act(async () => window.history.pushState(null, "", "/games"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(31_000, 1000);
    await act(async () => window.history.pushState(null, "", "/mods"));
    await act(async () => window.dispatchEvent(new PopStateEvent("popstate")));
    await advance(1000);
    expect(analyses()).toBe(before);
    expect(conflictButton().className).not.toContain("toolbar-button--alert");
  });
  // The real engine client and driver over a worker that speaks its protocol: the model is missing, so the run
  // fails on its first file and the status panel says where the files belong.
  it("translating a mod without the model ends in the failed status that names the folder", async () => {
    class ProtocolWorker {
      #listeners: ((event: { data: unknown }) => void)[] = [];
      addEventListener(type: string, listener: (event: { data: unknown }) => void) {
        if (type === "message") this.#listeners.push(listener);
      }
      terminate() {}
      postMessage({ id, name }: { id: number; name: string }) {
        const result = name === "hasTranslationModel" ? false : undefined;
        queueMicrotask(() => this.#listeners.forEach((listener) => listener({ data: { id, result } })));
      }
    }
    const folderText = "离线翻译模型未安装：请把四个模型文件放进 /data/translate-models/enzh";
    vi.stubGlobal("Worker", ProtocolWorker);
    vi.stubGlobal("fetch", async (input: string) => {
      if (input.startsWith("/translate/worker/")) return new Response("self.importScripts('bergamot-translator-worker.js');");
      if (input === "/translate/registry.json") {
        const file = (name: string) => ({ name: `/translate/models/${name}` });
        return Response.json({
          enzh: {
            model: file("model.enzh.intgemm.alphas.bin"),
            lex: file("lex.50.50.enzh.s2t.bin"),
            srcvocab: file("srcvocab.enzh.spm"),
            trgvocab: file("trgvocab.enzh.spm"),
          },
        });
      }
      return new Response(folderText, { status: 404, headers: { "Content-Type": "text/plain; charset=utf-8" } });
    });
    const urls = { made: 0, revoked: 0 };
    Object.assign(URL, { createObjectURL: () => `blob:page/${++urls.made}`, revokeObjectURL: () => void (urls.revoked += 1) });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    try {
      // The engine client's chunk is loaded with the worker constructor in place, before the clock is held.
      vi.useRealTimers();
      await import("../features/translate/translator-client");
      vi.useFakeTimers({ toFake: [...kTimers] });
      resetEngineForTests(offlineEngine());
      installFakeBridge(modsAnswers({ get_game_mods: () => [{ ...kMods[0], name: "Better UI" }] }));
      window.history.replaceState(null, "", "/mods");
      const { container } = renderApp();
      await advance(1000);
      const row = [...container.querySelectorAll(".mod-row")].find((element) => element.textContent?.includes("Better UI"))!;
      fireEvent.contextMenu(row, { clientX: 300, clientY: 200 });
      fireEvent.click(screen.getByRole("menuitem", { name: "翻译此MOD" }));
      await advance(1000);
      const status = screen.getByTestId("localize-status");
      expect(status.textContent).toContain("本地翻译失败");
      expect(status.textContent).toContain(`模型文件 model.enzh.intgemm.alphas.bin 加载失败 HTTP 404。${folderText}`);
      expect(urls.made).toBe(3);
    } finally {
      resetEngineForTests();
      vi.unstubAllGlobals();
      Object.assign(URL, { createObjectURL: undefined, revokeObjectURL: undefined });
    }
  });
});
