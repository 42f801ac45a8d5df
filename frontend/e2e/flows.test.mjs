// The page against the real program: `korvel --serve` on a temp storage root, in headless Chromium.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, required, serveKorvel, serveStatic, tempRoot } from "./harness.mjs";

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
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.locator("[data-screen=home]").waitFor();

    await page.goto(`${origin}/games/`);
    await page.locator("[data-screen=games]").waitFor();
    assert.equal(await page.locator(".nav-item--games").getAttribute("aria-current"), "page");
    assert.match(await page.getByTestId("header-strip").innerText(), /Desktop Runtime/);

    await page.goto(`${origin}/mods`);
    await page.locator("[data-screen=mods]").waitFor();

    await page.locator(".nav-item--settings").click();
    await page.locator("[data-screen=settings]").waitFor();
    assert.equal(new URL(page.url()).pathname, "/settings");

    await page.goto(`${origin}/tools`);
    await page.locator("[data-screen=home]").waitFor();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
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

  it("hears the back end announce the shown window on the page's event stream", async () => {
    const url = await served.url;
    const page = await browser.newPage();
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    const payload = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error("no desktop://main-window-shown within 10 s")), 10_000);
          window.__KORVEL__
            .listen("desktop://main-window-shown", (event) => {
              clearTimeout(timer);
              resolve({ event: event.event, payload: event.payload });
            })
            .then(() => window.__KORVEL__.invoke("show_main_window", {}))
            .catch(reject);
        }),
    );
    assert.deepEqual(payload, { event: "desktop://main-window-shown", payload: null });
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
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 5_000 });
    await page.locator("[data-screen=games]").getByText("还没有游戏").waitFor();
    assert.match(await page.getByTestId("header-strip").innerText(), /Browser Preview/);
    assert.match(await page.getByTestId("header-strip").innerText(), /Vpreview/);
    await page.goto(`${origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("未选择游戏").first().waitFor();
    await page.screenshot({ path: join(kArtifacts, "preview-mods.png") });
    await page.close();
  });
});
