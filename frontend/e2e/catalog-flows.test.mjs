// The browse screen's native catalogue list against the real program: the Nexus GraphQL list, the Nexus REST API
// (key check, files, download link), the Thunderstore community list and the files themselves all stand in on one
// server on 127.0.0.1. One korvel, one browser: a Nexus list without a key, a card download that asks for the key,
// checks it and goes on into the queue and the game; a Thunderstore community 24 a page, searched, and a card
// downloaded the same way.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand as call, launchBrowser, required, serveKorvel, tempRoot, until, writeZip } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kGoodKey = "nexus-key-good-0123";

function packages(base) {
  return Array.from({ length: 30 }, (_, index) => {
    const n = index + 1;
    const owner = n === 7 ? "lanternsmith" : `owner${n}`;
    const name = n === 3 ? "GlowingLantern" : `Package${n}`;
    const description = n === 12 ? "Adds a lantern to every farmhouse" : `Package number ${n}`;
    return {
      name,
      owner,
      date_updated: "2024-03-01T00:00:00Z",
      rating_score: n,
      categories: [],
      versions: [
        {
          version_number: "1.0.0",
          full_name: `${owner}-${name}-1.0.0`,
          downloads: 1000 - n,
          file_size: 2048,
          description,
          icon: "",
          download_url: `${base}/files/ts-${n}.zip`,
          is_active: true,
          date_created: "2024-03-01T00:00:00Z",
        },
      ],
    };
  });
}

function serveServices(zips) {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const path = new URL(request.url, "http://127.0.0.1").pathname;
      requests.push({ method: request.method, path, headers: request.headers, body });
      const base = `http://127.0.0.1:${server.address().port}`;
      const json = (status, value) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(value));
      };
      if (path === "/c/stardew-valley/api/v1/package/") return json(200, packages(base));
      if (request.method === "POST" && path === "/graphql") {
        return json(200, {
          data: {
            mods: {
              totalCount: 2,
              nodes: [
                { modId: 5, name: "Farm Lantern", summary: "Lights for the farm", version: "1.2", downloads: 4321, endorsements: 12, author: "ann", pictureUrl: "", createdAt: "2024-01-01T00:00:00Z", updatedAt: "2024-02-01T00:00:00Z" },
                { modId: 6, name: "Barn Door", summary: "A door", version: "1.0", downloads: 10, endorsements: 1, author: "bo", pictureUrl: "", createdAt: "2024-01-01T00:00:00Z", updatedAt: "2024-02-01T00:00:00Z" },
              ],
            },
          },
        });
      }
      if (path.startsWith("/v1/")) {
        if (request.headers.apikey !== kGoodKey) return json(401, { message: "Please provide a valid API Key" });
        if (path === "/v1/users/validate.json") return json(200, { user_id: 42, key: kGoodKey, name: "farmer", email: "f@mock.test", is_premium: true, is_supporter: false });
        if (path === "/v1/games/stardewvalley/mods/5/files.json") {
          return json(200, { files: [{ file_id: 11, name: "Farm Lantern main", category_id: 1, version: "1.2", is_primary: true, size_kb: 1, uploaded_timestamp: 1710000000, file_name: "lantern.zip" }], file_updates: [] });
        }
        if (path === "/v1/games/stardewvalley/mods/5/files/11/download_link.json") {
          return json(200, [{ name: "Nexus CDN", short_name: "Nexus CDN", URI: `${base}/files/nexus-lantern.zip` }]);
        }
      }
      const zip = path.startsWith("/files/") ? zips(path.slice("/files/".length)) : null;
      if (zip) {
        response.writeHead(200, { "Content-Type": "application/zip", "Content-Length": zip.length });
        return response.end(request.method === "HEAD" ? undefined : zip);
      }
      response.writeHead(404).end();
    });
  });
  const url = new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)));
  return { url, requests, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe("the native catalogue list served by korvel --serve", () => {
  let served;
  let services;
  let temp;
  let browser;
  let gameId;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    temp = tempRoot("korvel-e2e-catalog-");
    const zips = new Map();
    const zipOf = (name) => {
      if (!/^[a-z0-9-]+\.zip$/.test(name)) return null;
      if (!zips.has(name)) {
        const folder = name.replace(/\.zip$/, "");
        zips.set(name, readFileSync(writeZip(join(temp.root, `src/${name}`), { [`${folder}/mods/${folder}.txt`]: folder })));
      }
      return zips.get(name);
    };
    services = serveServices(zipOf);
    const origin = await services.url;
    served = serveKorvel(kKorvel, temp.root, {}, { thunderstore: origin, nexusGraphql: origin, nexusApi: origin });
    gameId = (await call(await served.url, "add_user_game", { input: { name: "Stardew Valley", modStorageKey: "stardewvalley" } })).id;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    await services?.stop();
    temp?.remove();
  });

  it("lists Nexus without a key, asks for the key on a download, and lists, searches and downloads Thunderstore", async () => {
    assert.equal(gameId, "stardewvalley");
    const url = await served.url;
    const origin = new URL(url).origin;
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => {
      localStorage.setItem("korvel.selectedGameId", id);
      localStorage.setItem("mod-manager:browse-native", "1");
      localStorage.setItem("mod-manager:catalog-translate", "0");
    }, gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${origin}/browse-mods`);

    // Nexus: the GraphQL list needs no key.
    const list = page.getByTestId("catalog-list");
    const cardNamed = (name) => list.locator("article", { has: page.getByRole("heading", { name, exact: true }) });
    await cardNamed("Farm Lantern").waitFor();
    await list.getByText("第 1 / 1 页 · 全库分页").waitFor();
    assert.equal(await list.locator("article").count(), 2);
    assert.equal(services.requests.filter((request) => request.path.startsWith("/v1/")).length, 0);

    // "⬇ 下载" without a key: the key dialog; the REST mock checks the key; the request goes again; the file lands.
    await cardNamed("Farm Lantern").getByRole("button", { name: "⬇ 下载" }).click();
    const dialog = page.getByTestId("nexus-key-dialog");
    await dialog.waitFor();
    await dialog.getByPlaceholder("nexus-api-key-xxxxxxxxxxxxxxxx").fill(kGoodKey);
    await dialog.getByRole("button", { name: "保存并继续下载" }).click();
    await page.getByText("N网 Key 验证成功（farmer，Premium），已开始下载").waitFor();
    await dialog.waitFor({ state: "detached" });
    await until("the Nexus mod in the game", async () =>
      (await call(url, "get_game_mods", { gameId })).some((mod) => mod.name === "Farm Lantern"));
    const rest = services.requests.filter((request) => request.path.startsWith("/v1/"));
    // The mod's own record may also be read for the card's details; the three steps come in this order.
    assert.deepEqual(rest.map((request) => request.path).filter((path) => path !== "/v1/games/stardewvalley/mods/5.json"), [
      "/v1/users/validate.json",
      "/v1/games/stardewvalley/mods/5/files.json",
      "/v1/games/stardewvalley/mods/5/files/11/download_link.json",
    ]);
    assert.ok(rest.every((request) => request.headers.apikey === kGoodKey));

    // Thunderstore: 30 packages, 24 a page.
    await page.getByRole("tab", { name: /Thunderstore/ }).click();
    await list.getByText("第 1 / 2 页 · 社区全量").waitFor();
    assert.equal(await list.locator("article").count(), 24);
    await list.getByRole("navigation", { name: "分页" }).getByRole("button", { name: "2", exact: true }).click();
    await list.getByText("第 2 / 2 页 · 社区全量").waitFor();
    assert.equal(await list.locator("article").count(), 6);
    await page.screenshot({ path: join(kArtifacts, "catalog-list.png") });

    // The search reaches names, summaries and owners.
    const search = list.getByPlaceholder("搜索 mod…");
    await search.fill("lantern");
    await list.getByText("搜索“lantern” · 第 1 / 1 页 · 社区全量").waitFor();
    const names = await list.locator("article h3").allInnerTexts();
    assert.deepEqual(names.sort(), ["GlowingLantern", "Package12", "Package7"]);

    await cardNamed("Package7").getByRole("button", { name: "⬇ 下载" }).click();
    await until("the Thunderstore mod in the game", async () =>
      (await call(url, "get_game_mods", { gameId })).some((mod) => mod.name === "Package7"));
    assert.ok(services.requests.some((request) => request.path === "/files/ts-7.zip"));
    assert.deepEqual(failures, []);
    await context.close();
  });
});
