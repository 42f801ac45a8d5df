// The mods screen against the real program: games with temp install folders and start scripts, mods imported
// through the real commands, and what the screen does checked where it lands: files appearing in and leaving the
// game folder, the order and profiles the back end keeps, a deleted mod's folder, pictures and conflicts.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { crc32, deflateSync } from "node:zlib";
import {
  callCommand as call,
  launchBrowser,
  required,
  serveKorvel,
  tempRoot,
  until,
  writeUnder as write,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

// A real picture for a mod's preview: a plain PNG of one colour.
function png(width, height, [red, green, blue]) {
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const framed = Buffer.alloc(typed.length + 8);
    framed.writeUInt32BE(data.length, 0);
    typed.copy(framed, 4);
    framed.writeUInt32BE(crc32(typed), typed.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const line = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; ++x) line.set([red, green, blue], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => line));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A game of its own for each flow, so no flow sees another's mods: a temp install folder with a start script and
// a file of the game's own, and the given mods (name → their files) imported through the real command in order.
async function prepareGame(url, root, { name, key, mods }) {
  const folder = join(root, key, "game");
  chmodSync(write(folder, "run.sh", "#!/bin/sh\n"), 0o755);
  write(folder, "Data/base.txt", "the game's own");
  const added = await call(url, "add_user_game", {
    input: { name, modStorageKey: key, installDir: folder, executableHint: "run.sh" },
  });
  for (const [modName, files] of Object.entries(mods)) {
    const source = join(root, key, "src", modName);
    for (const [relative, content] of Object.entries(files)) write(source, relative, content);
    await call(url, "import_mod", { gameId: added.id, sourcePath: source });
  }
  return { id: added.id, name, folder, modsDir: added.modsDir };
}

// One plain file a mod puts into the game's Data folder.
const dataFile = (name) => ({ [`Data/${name.toLowerCase()}.esp`]: name });

const rowNames = (page) => page.locator(".mod-row .mod-name").allInnerTexts();
const row = (page, name) => page.locator(".mod-row", { has: page.locator(".mod-name", { hasText: name }) });
const inGame = (game, name) => existsSync(join(game.folder, `Data/${name.toLowerCase()}.esp`));

// The mods screen of the game, with the page's uncaught errors gathered for the flow's last check.
async function openModsScreen(browser, url, game, firstRow) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
  const failures = [];
  page.on("pageerror", (error) => failures.push(String(error)));
  await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), game.id);
  await page.goto(url);
  await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
  await page.goto(`${new URL(url).origin}/mods`);
  await page.locator("[data-screen=mods]").getByText(game.name).first().waitFor();
  await row(page, firstRow).waitFor();
  return { page, failures };
}

async function reloadModsScreen(page, firstRow) {
  await page.reload();
  await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
  await row(page, firstRow).waitFor();
}

// Switches a row and waits until the back end's answer shows in the switch.
async function switchRow(page, name, to) {
  await row(page, name).getByRole("switch").click();
  await row(page, name).getByRole("switch", { name: to ? "已启用" : "已禁用" }).waitFor();
}

// Drags a row onto another; the press has to travel past the 6 px before it counts as a drag.
async function dragRow(page, fromName, toName) {
  const from = await row(page, fromName).boundingBox();
  const to = await row(page, toName).boundingBox();
  await page.mouse.move(from.x + 200, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 200, from.y + from.height / 2 + (to.y < from.y ? -10 : 10), { steps: 3 });
  await page.mouse.move(to.x + 200, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
}

const savedOrder = async (url, game) =>
  (await call(url, "get_game_mods", { gameId: game.id })).map((mod) => mod.fileName).join(",");

const untilOrder = (url, game, names) =>
  until(`the saved order ${names}`, async () => (await savedOrder(url, game)) === names.join(","));

// The confirmation the page asks before a lasting change, answered yes.
async function confirm(page, label) {
  await page.getByRole("button", { name: label, exact: true }).click();
}

const notice = (page, text) => page.getByText(text, { exact: true }).first().waitFor();

describe("the mods screen served by korvel --serve", () => {
  let browser;
  let served;
  let temp;
  let url;
  const games = {};
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-mods-");
    served = serveKorvel(kKorvel, temp.root);
    url = await served.url;
    games.switches = await prepareGame(url, temp.root, {
      name: "Temp Quest",
      key: "temp",
      mods: { Boots: dataFile("Boots"), Hats: dataFile("Hats"), Capes: dataFile("Capes") },
    });
    games.profiles = await prepareGame(url, temp.root, {
      name: "Profile Quest",
      key: "profiles",
      mods: { Alpha: dataFile("Alpha"), Beta: dataFile("Beta"), Gamma: dataFile("Gamma") },
    });
    games.deleting = await prepareGame(url, temp.root, {
      name: "Delete Quest",
      key: "deleting",
      mods: { Keep: dataFile("Keep"), Drop: dataFile("Drop") },
    });
    games.pictures = await prepareGame(url, temp.root, {
      name: "Picture Quest",
      key: "pictures",
      mods: {
        Painted: { ...dataFile("Painted"), "preview.png": png(96, 64, [200, 40, 40]), "readme.txt": "A red cover." },
        Plain: dataFile("Plain"),
      },
    });
    games.clash = await prepareGame(url, temp.root, {
      name: "Clash Quest",
      key: "clash",
      mods: { Red: { "Data/shared.esp": "red" }, Blue: { "Data/shared.esp": "blue" }, Lone: dataFile("Lone") },
    });
    games.refresh = await prepareGame(url, temp.root, {
      name: "Refresh Quest",
      key: "refresh",
      mods: { Found: dataFile("Found") },
    });
    games.showcase = await prepareGame(url, temp.root, {
      name: "Showcase Quest",
      key: "showcase",
      mods: {
        高清材质包: {
          "Data/textures.esp": "textures",
          "cover.png": png(320, 180, [40, 120, 200]),
          "readme.txt": "把游戏里的岩石、树木和城墙换成高清材质。",
        },
        "Better UI": dataFile("BetterUI"),
        "【Graphics】Sky Overhaul": dataFile("Sky"),
        字体修复: dataFile("Fonts"),
        "Quick Loot": dataFile("Loot"),
        "Map Markers": dataFile("Markers"),
      },
    });
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  it("switches mods into and out of the game folder and keeps a dragged order over a reload", async () => {
    const game = games.switches;
    const { page, failures } = await openModsScreen(browser, url, game, "Capes");
    assert.deepEqual(await rowNames(page), ["Boots", "Hats", "Capes"]);

    await row(page, "Boots").getByRole("switch").click();
    await row(page, "Hats").getByRole("switch").click();
    await until("the two mods' files in the game folder", () => inGame(game, "Boots") && inGame(game, "Hats"));
    await row(page, "Hats").getByRole("switch", { name: "已启用" }).waitFor();
    await row(page, "Boots").getByRole("switch", { name: "已启用" }).waitFor();
    assert.equal(inGame(game, "Capes"), false);

    await row(page, "Boots").getByRole("switch").click();
    await until("the switched-off mod's file gone", () => !inGame(game, "Boots"));
    await row(page, "Boots").getByRole("switch", { name: "已禁用" }).waitFor();
    assert.equal(inGame(game, "Hats"), true);
    assert.equal(existsSync(join(game.folder, "Data/base.txt")), true);

    await dragRow(page, "Capes", "Boots");
    assert.deepEqual(await rowNames(page), ["Capes", "Boots", "Hats"]);
    await untilOrder(url, game, ["Capes", "Boots", "Hats"]);

    await reloadModsScreen(page, "Capes");
    assert.deepEqual(await rowNames(page), ["Capes", "Boots", "Hats"]);
    await row(page, "Hats").getByRole("switch", { name: "已启用" }).waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-mods.png") });
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("restores a saved profile's switches and order after both were changed", async () => {
    const game = games.profiles;
    const { page, failures } = await openModsScreen(browser, url, game, "Gamma");
    await switchRow(page, "Alpha", true);
    await dragRow(page, "Gamma", "Alpha");
    await untilOrder(url, game, ["Gamma", "Alpha", "Beta"]);

    await page.getByRole("button", { name: "保存配置" }).click();
    await page.getByPlaceholder("留空将使用默认命名").fill("晚间方案");
    await page.getByRole("button", { name: "保存方案" }).click();
    await notice(page, "MOD配置方案已保存：晚间方案");
    await page.locator(".profile-selector", { hasText: "晚间方案" }).waitFor();

    await switchRow(page, "Alpha", false);
    await switchRow(page, "Beta", true);
    await dragRow(page, "Beta", "Gamma");
    await untilOrder(url, game, ["Beta", "Gamma", "Alpha"]);
    assert.equal(inGame(game, "Alpha"), false);
    assert.equal(inGame(game, "Beta"), true);

    await page.locator(".profile-selector").click();
    await page.getByRole("option", { name: /晚间方案/ }).click();
    await confirm(page, "确认恢复");
    await notice(page, "已恢复MOD配置方案：晚间方案");
    await untilOrder(url, game, ["Gamma", "Alpha", "Beta"]);
    await until("the profile's mod back in the game folder", () => inGame(game, "Alpha") && !inGame(game, "Beta"));
    await until("the restored order shown", async () => (await rowNames(page)).join(",") === "Gamma,Alpha,Beta");
    await row(page, "Alpha").getByRole("switch", { name: "已启用" }).waitFor();
    await row(page, "Beta").getByRole("switch", { name: "已禁用" }).waitFor();
    await row(page, "Gamma").getByRole("switch", { name: "已禁用" }).waitFor();

    await reloadModsScreen(page, "Gamma");
    assert.deepEqual(await rowNames(page), ["Gamma", "Alpha", "Beta"]);
    await row(page, "Alpha").getByRole("switch", { name: "已启用" }).waitFor();
    assert.equal(existsSync(join(game.folder, "Data/base.txt")), true);
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("deletes an enabled mod: its files leave the game, its folder and record go, the rest stays", async () => {
    const game = games.deleting;
    const { page, failures } = await openModsScreen(browser, url, game, "Drop");
    await switchRow(page, "Keep", true);
    await switchRow(page, "Drop", true);
    await until("both mods in the game folder", () => inGame(game, "Keep") && inGame(game, "Drop"));
    const recorded = await call(url, "get_mod_detail", { gameId: game.id, fileName: "Drop" });
    assert.deepEqual([recorded.source, recorded.installedFilesCount], [join(temp.root, "deleting/src/Drop"), 1]);

    await row(page, "Drop").getByRole("button", { name: "更多操作" }).click();
    await page.getByRole("menuitem", { name: "删除此MOD" }).click();
    await confirm(page, "卸载并删除");
    await notice(page, "模组已删除。");
    await row(page, "Drop").waitFor({ state: "detached" });
    assert.deepEqual(await rowNames(page), ["Keep"]);

    assert.equal(await savedOrder(url, game), "Keep");
    assert.equal(inGame(game, "Drop"), false);
    assert.equal(inGame(game, "Keep"), true);
    assert.equal(existsSync(join(game.folder, "Data/base.txt")), true);
    assert.equal(existsSync(join(game.folder, "run.sh")), true);
    assert.deepEqual(
      readdirSync(game.modsDir).filter((entry) => entry.startsWith("Drop")),
      [],
    );
    // With its record gone the detail knows only the name: no source, nothing installed.
    const left = await call(url, "get_mod_detail", { gameId: game.id, fileName: "Drop" });
    assert.deepEqual([left.source, left.enabled, left.installedFilesCount], [null, false, 0]);

    await reloadModsScreen(page, "Keep");
    assert.deepEqual(await rowNames(page), ["Keep"]);
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("shows the picked mod's detail and opens its picture in the zooming viewer", async () => {
    const game = games.pictures;
    const { page, failures } = await openModsScreen(browser, url, game, "Painted");
    const detail = page.getByRole("complementary", { name: "MOD详情" });

    await row(page, "Plain").locator(".mod-name").click();
    await detail.locator(".mod-detail__name", { hasText: "Plain" }).waitFor();
    await detail.getByText("暂无预览图").waitFor();

    await row(page, "Painted").locator(".mod-name").click();
    await detail.locator(".mod-detail__name", { hasText: "Painted" }).waitFor();
    await detail.getByText("A red cover.").waitFor();
    const cover = detail.locator(".mod-preview__image img");
    await until("the cover picture loaded", () => cover.evaluate((image) => image.complete && image.naturalWidth > 0));
    assert.deepEqual(await cover.evaluate((image) => [image.naturalWidth, image.naturalHeight]), [96, 64]);

    await detail.getByTitle("点击预览图片").click();
    const viewer = page.locator(".image-viewer");
    await viewer.waitFor();
    const large = viewer.locator(".image-viewer__image");
    await until("the viewer's picture loaded", () =>
      large.evaluate((image) => image.complete && image.naturalWidth === 96),
    );
    const zoom = viewer.getByRole("button", { name: "重置" });
    assert.equal(await zoom.innerText(), "100%");
    await large.hover();
    for (let step = 0; step < 3; ++step) await page.mouse.wheel(0, -100);
    await until("three wheel steps up", async () => (await zoom.innerText()) === "145%");
    await viewer.getByRole("button", { name: "缩小" }).click();
    assert.equal(await zoom.innerText(), "120%");
    await page.screenshot({ path: join(kArtifacts, "served-picture-viewer.png") });
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("runs the conflict check and lists the two enabled mods that write the same file", async () => {
    const game = games.clash;
    const { page, failures } = await openModsScreen(browser, url, game, "Lone");
    const view = page.locator(".conflicts-view");
    await page.getByRole("button", { name: "检测冲突" }).click();
    await notice(page, "检测完成，未发现冲突。");
    await view.getByText("没有发现 MOD 冲突。当前已启用 MOD 没有占用相同目标。").waitFor();
    await view.getByRole("button", { name: "我知道了" }).click();
    await view.waitFor({ state: "detached" });

    // Only mods that are both enabled write the same file into the game.
    await switchRow(page, "Red", true);
    await switchRow(page, "Blue", true);
    await switchRow(page, "Lone", true);
    await page.getByRole("button", { name: "检测冲突" }).click();
    await view.waitFor();
    const figures = await view.locator(".conflicts-view__figure").allInnerTexts();
    assert.deepEqual(
      figures.map((text) => text.replace(/\s+/g, " ").trim()),
      ["1 冲突组", "2 涉及 MOD", "1 正在启用的冲突"],
    );
    const groups = view.getByTestId("conflict-groups").locator("li");
    assert.equal(await groups.count(), 1);
    assert.deepEqual((await groups.first().locator(".conflicts-view__chip").allInnerTexts()).sort(), [
      "Blue（已启用）",
      "Red（已启用）",
    ]);
    await groups.first().getByText("多个已启用").waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-conflicts.png") });
    const checkButton = page.getByRole("button", { name: "检测冲突" });
    assert.match(await checkButton.getAttribute("class"), /toolbar-button--alert-low/);

    // The view's switch is the page's one alert: off, the button stops flashing at once and stays quiet.
    await view.getByRole("switch", { name: "红灯闪烁提醒" }).click();
    await view.getByText("已关闭").waitFor();
    await view.getByRole("button", { name: "我知道了" }).click();
    await view.waitFor({ state: "detached" });
    await until("the button without its alert", async () => !/alert/.test(await checkButton.getAttribute("class")));
    assert.equal(await page.locator("[data-alert-level]").getAttribute("data-alert-level"), "none");
    await page.screenshot({ path: join(kArtifacts, "served-alert-off.png") });
    await reloadModsScreen(page, "Lone");
    assert.doesNotMatch(await checkButton.getAttribute("class"), /alert/);
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("the header's refresh finds a mod folder put in by hand and says how many are new", async () => {
    const game = games.refresh;
    const { page, failures } = await openModsScreen(browser, url, game, "Found");
    write(game.modsDir, "Dropped/Data/dropped.esp", "by hand");
    const header = page.getByTestId("mods-header");
    await header.getByRole("button", { name: "刷新", exact: true }).click();
    await notice(page, "检测完成，新增 1 个 MOD。");
    // The notice stands clear of the header row, so the refresh button stays free to press again.
    const toast = await page.locator(".notice-anchor").boundingBox();
    const button = await header.getByRole("button", { name: "刷新", exact: true }).boundingBox();
    const headerBox = await header.boundingBox();
    assert.ok(toast.y >= headerBox.y + headerBox.height, JSON.stringify({ toast, button, headerBox }));
    await row(page, "Dropped").waitFor();
    assert.deepEqual((await rowNames(page)).sort(), ["Dropped", "Found"]);
    await page.screenshot({ path: join(kArtifacts, "served-refresh-detect.png") });
    await header.getByRole("button", { name: "刷新", exact: true }).click();
    await notice(page, "检测完成，未发现新 MOD 文件。");

    // The list's viewport follows the window's height.
    const viewportHeight = () => page.getByTestId("mod-viewport").evaluate((node) => node.clientHeight);
    const shorter = await viewportHeight();
    await page.setViewportSize({ width: 1440, height: 1100 });
    await until("a taller list viewport", async () => (await viewportHeight()) === shorter + 220);
    assert.notEqual(shorter, 560);
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("leaves a screenshot of a filled mods screen for a person to look at", async () => {
    const game = games.showcase;
    const { page, failures } = await openModsScreen(browser, url, game, "Map Markers");
    for (const name of ["高清材质包", "Better UI", "字体修复"]) await switchRow(page, name, true);
    await row(page, "高清材质包").locator(".mod-name").click();
    const cover = page.locator(".mod-detail .mod-preview__image img");
    await until("the cover picture loaded", () => cover.evaluate((image) => image.complete && image.naturalWidth > 0));
    const path = join(kArtifacts, "mods-screen.png");
    await page.screenshot({ path });
    assert.ok(statSync(path).size > 10_000, "the screenshot holds a drawn page");
    assert.deepEqual(failures, []);
    await page.close();
  });
});
