// The page against the real program: `korvel --serve` on a temp storage root, in headless Chromium.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand, kWaitMs, launchBrowser, required, serveContentBackend, serveKorvel, serveStatic, tempRoot } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kPageDist = required("KORVEL_PAGE_DIST");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

let browser;
before(async () => {
  mkdirSync(kArtifacts, { recursive: true });
  browser = await launchBrowser();
});
after(async () => browser?.close());

describe("served by korvel --serve", () => {
  let served;
  let temp;
  before(() => {
    temp = tempRoot("korvel-e2e-");
    served = serveKorvel(kKorvel, temp.root);
  });
  after(async () => {
    await served.stop();
    temp.remove();
  });

  it("boots through the startup overlay to home, switches sections by address and saves a screenshot", async () => {
    const url = await served.url;
    const origin = new URL(url).origin;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));

    await page.goto(url);
    await page.locator(".app-shell[data-runtime=desktop]").waitFor();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator("[data-screen=home]").waitFor();

    await page.goto(`${origin}/games/`);
    await page.locator("[data-screen=games]").waitFor();
    assert.equal(await page.locator(".nav-item--games").getAttribute("aria-current"), "page");
    assert.match(await page.getByTestId("header-strip").innerText(), /添加游戏/);

    await page.goto(`${origin}/mods`);
    await page.locator("[data-screen=mods]").waitFor();

    await page.locator(".nav-item--settings").click();
    await page.locator("[data-screen=settings]").waitFor();
    assert.equal(new URL(page.url()).pathname, "/settings");
    assert.match(await page.getByTestId("header-strip").innerText(), /桌面版/);

    await page.goto(`${origin}/tools`);
    await page.locator("[data-screen=home]").waitFor();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.screenshot({ path: join(kArtifacts, "served-home.png") });
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("carries a command call through the bridge and back with the failure text", async () => {
    const url = await served.url;
    const page = await browser.newPage();
    await page.goto(url);
    await page.locator(".app-shell[data-runtime=desktop]").waitFor();
    const answer = await page.evaluate(() =>
      window.__KORVEL__.invoke("no_such_command", {}).then(
        () => "answered",
        (error) => String(error),
      ),
    );
    assert.ok(answer.length > 0 && answer !== "answered", `a made-up command must fail, got ${answer}`);
    await page.close();
  });

  it("reaches no outside service: the update check ends on the closed local port of its endpoints file", async () => {
    const url = await served.url;
    await assert.rejects(callCommand(url, "check_desktop_update", { currentVersion: "2.7.0" }), (error) => {
      assert.match(String(error), /检查更新失败：无法连接到 更新服务器（127\.0\.0\.1）/);
      return true;
    });
  });

  it("hears the back end announce the shown window on the page's event stream", async () => {
    const url = await served.url;
    const page = await browser.newPage();
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    const payload = await page.evaluate(
      (limit) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no desktop://main-window-shown within ${limit} ms`)), limit);
          window.__KORVEL__
            .listen("desktop://main-window-shown", (event) => {
              clearTimeout(timer);
              resolve({ event: event.event, payload: event.payload });
            })
            .then(() => window.__KORVEL__.invoke("show_main_window", {}))
            .catch(reject);
        }),
      kWaitMs,
    );
    assert.deepEqual(payload, { event: "desktop://main-window-shown", payload: null });
    await page.close();
  });
});

describe("with the maker's content backend", () => {
  let served;
  let temp;
  let backend;
  before(() => {
    temp = tempRoot("korvel-e2e-content-");
    served = serveKorvel(kKorvel, temp.root);
    backend = serveContentBackend({
      "/api/v1/desktop-content/startup-announcement": {
        id: 11,
        active: true,
        title: "版本公告",
        content:
          '<h2>本周更新</h2><ul><li><a href="https://forum.example/faq">常见问题解决方法</a></li></ul>' +
          '<p>说明<img src="x" onerror="window.__pwned = true"><script>window.__pwned = true</script></p>' +
          '<p><a href="javascript:window.__pwned=true">坏链接</a></p>',
      },
    });
  });
  after(async () => {
    await served.stop();
    await backend.stop();
    temp.remove();
  });

  it("shows the startup announcement cleaned, and brings it back from its floating button", async () => {
    const url = await served.url;
    const base = await backend.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    await page.addInitScript((value) => localStorage.setItem("korvel.backendBaseUrl", value), base);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    const dialog = page.getByTestId("startup-announcement");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h2").innerText(), "本周更新");
    assert.equal(await dialog.locator("ul a .ann-ico--teal svg").count(), 1);
    assert.equal(await dialog.locator("script, [onerror], img[src]").count(), 0);
    await dialog.getByText("坏链接").click();
    assert.equal(await page.evaluate(() => window.__pwned === true), false);
    await page.screenshot({ path: join(kArtifacts, "served-announcement.png") });

    await page.getByText("隐藏公告").click();
    await dialog.waitFor({ state: "detached" });
    await page.getByLabel("打开启动公告").click();
    await dialog.waitFor();
    assert.ok(backend.requests.includes("/api/v1/desktop-content/startup-announcement"));
    await page.close();
  });
});

describe("opened without the bridge object", () => {
  let server;
  before(() => {
    server = serveStatic(kPageDist);
  });
  after(async () => server.stop());

  it("renders the browser preview with no games and no mods", async () => {
    const origin = await server.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    await page.goto(`${origin}/games/`);
    await page.locator(".app-shell[data-runtime=preview]").waitFor();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator("[data-screen=games]").getByText("暂无游戏显示").waitFor();
    assert.match(await page.getByTestId("header-strip").innerText(), /添加游戏/);
    await page.goto(`${origin}/settings`);
    await page.locator("[data-screen=settings]").waitFor();
    assert.match(await page.getByTestId("header-strip").innerText(), /浏览器预览/);
    assert.match(await page.getByTestId("header-strip").innerText(), /Vpreview/);
    await page.goto(`${origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("未选择游戏").first().waitFor();
    await page.screenshot({ path: join(kArtifacts, "preview-mods.png") });
    await page.close();
  });

  it("offers the made-up release of the preview and refuses to install it", async () => {
    const origin = await server.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    await page.goto(`${origin}/?desktopUpdatePreview=3.1.0`);
    await page.getByTitle("发现新版本 V3.1.0").click();
    await page.getByTestId("update-dialog").getByText("下载并安装").click();
    await page.getByRole("alert").getByText("浏览器预览不能安装桌面更新。").waitFor();
    assert.equal(await page.locator(".app-footer").innerText(), "Vpreview · 可更新至 V3.1.0");
    await page.close();
  });
});
