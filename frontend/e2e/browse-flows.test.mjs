// The browsing view's commands against the real program without a window: `korvel --serve` has no desktop to hold
// the view, so the two that build it say so, the three that need its page say it is missing and the rest act as
// with no view.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { callCommand as call, launchBrowser, required, secondStart, serveKorvel, tempRoot, until } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kBounds = { x: 0, y: 0, width: 800, height: 600 };

describe("the browsing view served by korvel --serve", () => {
  let served;
  let temp;
  before(() => {
    temp = tempRoot("korvel-e2e-browse-");
    served = serveKorvel(kKorvel, temp.root);
  });
  after(async () => {
    await served?.stop();
    temp?.remove();
  });

  it("answers every browse command as a program without a desktop", async () => {
    const url = await served.url;
    for (const [command, args] of [
      ["prewarm_browse_webview", {}],
      ["create_browse_webview", { url: "https://www.nexusmods.com/", bounds: kBounds }],
      ["create_browse_webview", { url: "https://www.nexusmods.com/", bounds: [0, 0, 800, 600] }],
    ])
      await assert.rejects(call(url, command, args), { message: `${command}: "此功能需要桌面窗口，网页模式下不可用。"` });
    for (const [command, args] of [
      ["navigate_browse_webview", { url: "https://www.nexusmods.com/" }],
      ["reload_browse_webview", {}],
      ["browse_webview_history", { direction: "back" }],
    ])
      await assert.rejects(call(url, command, args), { message: `${command}: "浏览窗口尚未创建"` });
    for (const [command, args] of [
      ["update_browse_webview_bounds", { bounds: kBounds }],
      ["show_browse_webview", {}],
      ["hide_browse_webview", {}],
      ["destroy_browse_webview", {}],
      ["set_browse_translate", { enabled: false }],
      ["check_browse_auth", {}],
    ])
      assert.equal(await call(url, command, args), null, command);
    await assert.rejects(call(url, "create_browse_webview", { url: "https://www.nexusmods.com/", bounds: [0, 0, 800] }), {
      message: /invalid length 3, expected struct WebviewBounds with 4 elements/,
    });
  });
});

// The browse screen in a browser against the served program: there is no browsing view here, so its area says why
// and offers the site's address; the sites, the custom-site dialog and the stored choices are the page's own.
describe("the browse screen served by korvel --serve", () => {
  let browser;
  let served;
  let temp;
  before(async () => {
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-browse-screen-");
    // A private run folder, so that a second start finds this one.
    mkdirSync(join(temp.root, "run"), { mode: 0o700 });
    served = serveKorvel(kKorvel, temp.root, {}, { nexusWeb: "http://127.0.0.1:1/nexus" });
    await call(await served.url, "add_user_game", { input: { name: "The Witcher 3", modStorageKey: "witcher3" } });
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  async function openBrowse() {
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(await served.url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator(".nav-item--browse-mods").click();
    return { page, failures, screen: page.locator("[data-screen=browse-mods]") };
  }
  // The screen's script comes in a chunk of its own: its tabs are read once the first of them is drawn.
  const tabs = async (screen) => {
    await screen.getByRole("tab").first().waitFor();
    return screen.getByRole("tab").allInnerTexts();
  };

  it("shows the sites for the selected game, hides and restores a built-in, and keeps its choices over a reload", async () => {
    const { page, failures, screen } = await openBrowse();
    assert.deepEqual(await tabs(screen), ["N网 (NexusMods)", "Thunderstore"]);
    // The Nexus site's host comes from the program's endpoints record.
    await screen.getByTitle("http://127.0.0.1:1/nexus/games/witcher3", { exact: true }).waitFor();
    assert.match(await screen.innerText(), /当前游戏\s*The Witcher 3/);
    // No window holds the view here: the area says so and offers the site's address for the user's own browser.
    const unavailable = screen.getByTestId("browse-unavailable");
    await unavailable.getByText("此功能需要桌面窗口，网页模式下不可用。").waitFor();
    await unavailable.getByRole("link", { name: "http://127.0.0.1:1/nexus/games/witcher3" }).waitFor();
    await screen.getByRole("button", { name: "网页", exact: true }).waitFor();
    await screen.getByRole("button", { name: /下载队列/ }).waitFor();
    await page.screenshot({ path: join(kArtifacts, "browse-screen.png") });

    await screen.getByTitle("隐藏该内置站点（可在添加网址中恢复）").first().click();
    assert.deepEqual(await tabs(screen), ["Thunderstore"]);
    await screen.getByTitle("https://127.0.0.1:1/c/the-witcher-3-wild-hunt/", { exact: true }).waitFor();

    await screen.getByRole("button", { name: "添加网址", exact: true }).click();
    const dialog = page.getByTestId("custom-site-dialog");
    await dialog.getByPlaceholder("例如：我的收藏站").fill("我的站");
    await dialog.getByPlaceholder("https://mods.example.com/{game_en}/mods").fill("mods.example.test/{game_id}");
    await dialog.getByText("添加", { exact: true }).click();
    await dialog.getByText("网址必须以 http:// 或 https:// 开头").waitFor();
    await dialog.getByPlaceholder("https://mods.example.com/{game_en}/mods").fill("http://127.0.0.1:1/mods/{game_id}");
    await dialog.getByText("添加", { exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await tabs(screen), ["Thunderstore", "我的站"]);
    // The icons are SVG drawings, not characters of a font: a house for a built-in site, a globe for one's own.
    assert.deepEqual(
      await screen.getByRole("tab").evaluateAll((tabs) =>
        tabs.map((tab) => ["lucide-house", "lucide-globe"].find((name) => tab.querySelector(`svg.${name}`)) ?? "none"),
      ),
      ["lucide-house", "lucide-globe"],
    );
    assert.equal(await screen.locator("svg.lucide-map-pin").count(), 1);
    await screen.getByTitle("http://127.0.0.1:1/mods/witcher3", { exact: true }).waitFor();
    // A site of the user's own has no native mode.
    assert.equal(await screen.getByRole("button", { name: "模组库", exact: true }).count(), 0);

    await screen.getByRole("button", { name: "添加网址", exact: true }).click();
    await dialog.getByText("↺ N网 (NexusMods)").click();
    assert.equal(await dialog.getByText("↺ N网 (NexusMods)").count(), 0);
    await dialog.getByText("取消").click();
    assert.deepEqual(await tabs(screen), ["N网 (NexusMods)", "Thunderstore", "我的站"]);
    await screen.getByTitle("隐藏该内置站点（可在添加网址中恢复）").nth(1).click();
    await screen.getByRole("button", { name: "模组库", exact: true }).click();

    await page.reload();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    const stored = await page.evaluate(() =>
      ["mod-manager:custom-browse-sites", "mod-manager:browse-hidden-sites", "mod-manager:browse-native"].map((key) => localStorage.getItem(key)),
    );
    assert.deepEqual(JSON.parse(stored[0]).map((site) => [site.name, site.urlTemplate, site.builtin]), [["我的站", "http://127.0.0.1:1/mods/{game_id}", false]]);
    assert.deepEqual(JSON.parse(stored[1]), ["thunderstore"]);
    assert.equal(stored[2], "1");
    await page.locator(".nav-item--browse-mods").click();
    assert.deepEqual(await tabs(screen), ["N网 (NexusMods)", "我的站"]);
    // The native mode chosen last comes back with the Nexus site.
    await screen.getByTestId("browse-native").waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("opens an nxm link handed over by a second start in the browse screen", async () => {
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const navigations = [];
    await page.route("**/ipc/navigate_browse_webview", async (route) => {
      navigations.push(JSON.parse(route.request().postData() ?? "null"));
      await route.continue();
    });
    await page.goto(await served.url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator("[data-screen=home]").waitFor();
    const link = "nxm://witcher3/mods/12/files/34?key=k&expires=99";
    await secondStart(kKorvel, temp.root, link);
    await page.locator("[data-screen=browse-mods]").waitFor();
    await until("the link in the view's navigation", async () => navigations.length > 0);
    assert.equal(new URL(page.url()).pathname, "/browse-mods");
    assert.deepEqual(navigations[0], { url: link });
    await page.close();
  });
});
