// The home screen, the startup announcement and the library screen against the real program: mods imported
// through the commands, a stand-in content backend and library site on 127.0.0.1, and a stand-in for the desktop's
// opener that records what the page asked to open.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  callCommand,
  launchBrowser,
  required,
  serveContentBackend,
  serveKorvel,
  tempRoot,
  until,
  waitLimit,
  writeUnder as write,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
// The hub's address in the program's endpoints file: a reserved test host that never resolves, answered by the
// loopback site.
const kHub = "https://library.korvel.test/";

// Two pages linked to each other, standing in for the maker's public site.
function serveLibrarySite() {
  const pages = {
    "/": '<h1 id="where">资源库首页</h1><a href="/page-2">下一页</a>',
    "/page-2": '<h1 id="where">第二页</h1><a href="/">回首页</a>',
  };
  const server = createServer((request, response) => {
    const body = pages[new URL(request.url, "http://x").pathname];
    response.writeHead(body ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
    response.end(body ? `<!doctype html><html><body style="background:#fff">${body}</body></html>` : "");
  });
  const url = new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
  return { url, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

const kAnnouncementLink = "https://forum.example/guide?from=announcement";

describe("home, announcement and library served by korvel --serve", () => {
  let browser;
  let served;
  let temp;
  let backend;
  let site;
  let opened;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-home-");
    opened = join(temp.root, "opened.txt");
    // The desktop's opener, first in the served program's PATH: it only writes down its argument.
    chmodSync(write(temp.root, "bin/xdg-open", `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`), 0o755);
    const game = join(temp.root, "game");
    chmodSync(write(temp.root, "game/run.sh", "#!/bin/sh\n"), 0o755);
    for (const name of ["Boots", "Hats"]) write(temp.root, `src/${name}/Data/${name.toLowerCase()}.esp`, name);
    served = serveKorvel(kKorvel, temp.root, { PATH: `${join(temp.root, "bin")}:${process.env.PATH}` }, { resourceHub: kHub });
    backend = serveContentBackend({
      "/api/v1/desktop-content/home": {
        announcements: [
          { id: 1, active: true, sort_order: 2, display_size: "large", title: "本周精选", subtitle: "整合包与新作", badge: "热门", target_url: "https://news.example/weekly" },
          { id: 2, active: true, sort_order: 1, title: "新手指南", subtitle: "从导入第一个 MOD 开始" },
          { id: 3, active: true, sort_order: 3, title: "社区活动", badge: "活动" },
          { id: 4, active: false, sort_order: 0, title: "已下线" },
        ],
        quick_links: [{ id: 1, active: true, label: "常见问题", description: "安装与冲突的解决方法", url: "https://help.example/faq" }],
      },
      "/api/v1/desktop-content/startup-announcement": {
        id: 21,
        active: true,
        title: "启动公告",
        content:
          `<p>欢迎使用<script>window.__pwned = true</script></p><ul><li><a href="${kAnnouncementLink}">解压码与安装说明</a></li></ul>`,
      },
    });
    site = serveLibrarySite();
    const url = await served.url;
    const added = await callCommand(url, "add_user_game", {
      input: { name: "Home Quest", modStorageKey: "home", installDir: game, executableHint: "run.sh" },
    });
    for (const name of ["Boots", "Hats"]) {
      await callCommand(url, "import_mod", { gameId: added.id, sourcePath: join(temp.root, "src", name) });
    }
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    await backend?.stop();
    await site?.stop();
    temp?.remove();
  });

  it("reads the figures, shows the announcement once, reopens it and opens its link outside", async () => {
    const url = await served.url;
    const summary = await callCommand(url, "get_mod_count_summary", {});
    assert.equal(summary.modsTotal, 2);
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((value) => localStorage.setItem("korvel.backendBaseUrl", value), await backend.url);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });

    const dialog = page.getByTestId("startup-announcement");
    await dialog.waitFor();
    assert.equal(await dialog.locator("script").count(), 0);
    assert.equal(await dialog.locator("ul a .ann-ico--violet svg").count(), 1);
    assert.equal(await page.getByLabel("打开启动公告").count(), 0);
    await page.screenshot({ path: join(kArtifacts, "home-announcement.png") });
    await dialog.getByText("隐藏公告").click();
    await dialog.waitFor({ state: "detached" });

    const figures = page.getByTestId("home-figures");
    assert.equal(await figures.locator("[data-figure=mods] .home-figure__value").innerText(), "2");
    assert.equal(
      await figures.locator("[data-figure=games]").innerText().then((text) => text.replace(/\s+/g, "")),
      `游戏${summary.gamesWithMods}/${summary.gamesTotal}`,
    );
    assert.equal(await figures.locator("[data-figure=downloads] .home-figure__value").innerText(), "0");
    assert.match(await figures.innerText(), /无未处理冲突/);
    assert.equal(await page.locator(".home-card--large .home-card__title").innerText(), "本周精选");
    assert.deepEqual(await page.locator(".home-grid__small .home-card__title").allInnerTexts(), ["新手指南", "社区活动"]);
    assert.equal(await page.getByTestId("home-card-placeholder").count(), 2);
    await page.screenshot({ path: join(kArtifacts, "home-screen.png") });

    // Closed, it stays closed across sections; its button brings it back.
    await page.locator(".nav-item--games").click();
    await page.locator("[data-screen=games]").waitFor();
    await page.locator(".nav-item--home").click();
    await page.locator("[data-screen=home]").waitFor();
    assert.equal(await dialog.count(), 0);
    await page.getByLabel("打开启动公告").click();
    await dialog.waitFor();
    await dialog.getByText("解压码与安装说明").click();
    const recorded = await until("the opener called with the announcement's link", () =>
      existsSync(opened) ? readFileSync(opened, "utf8").trim() : "",
    );
    assert.equal(recorded, kAnnouncementLink);
    assert.equal(await page.evaluate(() => window.__pwned === true), false);
    assert.equal(new URL(page.url()).pathname, "/");
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("keeps the library site's page while other sections are shown", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    // The hub's host is a test name that never resolves; its requests are answered by the loopback site.
    const siteUrl = await site.url;
    await page.route(`${new URL(kHub).origin}/**`, async (route) => {
      const address = new URL(route.request().url());
      const response = await route.fetch({ url: `${siteUrl}${address.pathname}${address.search}` });
      await route.fulfill({ response });
    });
    await page.locator(".nav-item--library").click();
    const frame = page.frameLocator("iframe[title=资源库]");
    await frame.locator("#where", { hasText: "资源库首页" }).waitFor();
    await until("the frame shown", async () =>
      (await page.locator("iframe[title=资源库]").evaluate((node) => node.style.visibility)) === "visible",
    );
    await frame.getByText("下一页").click();
    await frame.locator("#where", { hasText: "第二页" }).waitFor();

    await page.locator(".nav-item--settings").click();
    await page.locator("[data-screen=settings]").waitFor();
    await page.locator(".nav-item--home").click();
    await page.locator("[data-screen=home]").waitFor();
    await page.locator(".nav-item--library").click();
    assert.equal(await frame.locator("#where").innerText(), "第二页");
    await page.screenshot({ path: join(kArtifacts, "library-screen.png") });

    await page.reload();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator(".nav-item--library").click();
    await frame.locator("#where", { hasText: "资源库首页" }).waitFor();
    await page.close();
  });

  it("shows the library's failed state and its reload when the site's address cannot be reached", async () => {
    // A port on 127.0.0.1 that nothing listens on any more.
    const closed = createServer();
    await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const closedUrl = `http://127.0.0.1:${closed.address().port}`;
    await new Promise((resolve) => closed.close(resolve));
    const url = await served.url;
    const siteUrl = await site.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    let target = closedUrl;
    // The hub's requests go to the closed port; its refusal reaches the browser as the refusal it is.
    await page.route(`${new URL(kHub).origin}/**`, async (route) => {
      const address = new URL(route.request().url());
      try {
        await route.fulfill({ response: await route.fetch({ url: `${target}${address.pathname}${address.search}` }) });
      } catch {
        await route.abort("connectionrefused");
      }
    });
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    const started = Date.now();
    await page.locator(".nav-item--library").click();
    const library = page.locator("[data-screen=library]");
    await library.getByText("资源加载失败或超时").waitFor({ timeout: waitLimit({ floorMs: 25_000 }) });
    assert.ok(Date.now() - started < 25_500, "the failed state came within the frame's time-out");
    assert.equal(await page.locator("iframe[title=资源库]").evaluate((node) => node.style.visibility), "hidden");
    await page.screenshot({ path: join(kArtifacts, "served-library-failed.png") });

    target = siteUrl;
    await library.getByRole("button", { name: "重新加载" }).click();
    await page.frameLocator("iframe[title=资源库]").locator("#where", { hasText: "资源库首页" }).waitFor();
    await until("the frame shown", async () =>
      (await page.locator("iframe[title=资源库]").evaluate((node) => node.style.visibility)) === "visible",
    );
    await page.close();
  });
});
