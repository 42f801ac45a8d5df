// The settings screen against the real program: `korvel --serve` on a temp storage root, in headless Chromium.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answerDialog, callCommand, kWaitMs, launchBrowser, required, serveKorvel, tempRoot, writeUnder } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

// Every file of that name below the folder: the settings file lives in the app data folder, wherever the
// platform puts it under the temp home.
function findFiles(folder, name) {
  return readdirSync(folder).flatMap((entry) => {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) return findFiles(path, name);
    return entry === name ? [path] : [];
  });
}

function readSettingsFile(root) {
  const [file, ...others] = findFiles(root, "desktop-shell.json");
  assert.ok(file, "no desktop-shell.json under the temp root");
  assert.deepEqual(others, []);
  return JSON.parse(readFileSync(file, "utf8"));
}

// An uncompressed 24-bit BMP of one colour.
function writeBmp(path, size, [r, g, b]) {
  const row = size * 3;
  const pixels = Buffer.alloc(row * size);
  for (let at = 0; at < pixels.length; at += 3) pixels.set([b, g, r], at);
  const header = Buffer.alloc(54);
  header.write("BM", 0, "latin1");
  header.writeUInt32LE(54 + pixels.length, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(size, 18);
  header.writeInt32LE(size, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(24, 28);
  header.writeUInt32LE(pixels.length, 34);
  writeFileSync(path, Buffer.concat([header, pixels]));
}

async function until(check, what, timeoutMs = kWaitMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

let browser;
before(async () => {
  mkdirSync(kArtifacts, { recursive: true });
  browser = await launchBrowser();
});
after(async () => browser?.close());

describe("settings served by korvel --serve", () => {
  let served;
  let temp;
  before(() => {
    temp = tempRoot("korvel-e2e-settings-");
    served = serveKorvel(kKorvel, temp.root);
  });
  after(async () => {
    await served.stop();
    temp.remove();
  });

  it("writes a window setting to desktop-shell.json and puts a chosen picture behind the window", async () => {
    const url = await served.url;
    const origin = new URL(url).origin;
    const page = await browser.newPage({ viewport: { width: 1440, height: 1400 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${origin}/settings`);
    const screen = page.locator("[data-screen=settings]");
    await screen.getByTestId("settings-window").waitFor();

    const startMinimized = screen.getByRole("switch", { name: "启动时最小化" });
    assert.equal(await startMinimized.getAttribute("aria-checked"), "false");
    await startMinimized.click();
    await page.locator(".notice-anchor").getByText("设置已更新。").waitFor();
    assert.equal(await startMinimized.getAttribute("aria-checked"), "true");
    assert.equal(readSettingsFile(temp.root).startMinimized, true);
    assert.match(await screen.getByTestId("storage-resolved").innerText(), new RegExp(join(temp.root, "storage")));
    await screen.getByText(/^日志位置：/).waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-settings.png") });

    // A white picture outside the storage root: the program copies it in and the page reads it back as bytes.
    const picture = join(temp.root, "white.bmp");
    writeBmp(picture, 64, [255, 255, 255]);
    await answerDialog(url, picture);
    await screen.getByRole("button", { name: "选择背景" }).click();
    const shell = page.locator(".app-shell.has-wallpaper");
    await shell.waitFor();
    await page.locator(".app-shell.wallpaper-text-dark").waitFor();
    assert.equal(await screen.getByTestId("text-mode-note").innerText(), "自动 · 深色文字");
    assert.match(await page.getByTestId("background-layer").locator("img").getAttribute("src"), /^blob:/);
    assert.equal(findFiles(join(temp.root, "storage", "background-media"), "white.bmp").length, 0);
    assert.equal(readdirSync(join(temp.root, "storage", "background-media")).length, 1);
    await until(() => logsMention(temp.root, "frontend load-bytes-success"), "the load to be logged");

    await screen.getByRole("button", { name: "浅色文字" }).click();
    await page.locator(".app-shell.wallpaper-text-light").waitFor();
    await screen.getByRole("button", { name: "自动" }).click();
    await page.locator(".app-shell.wallpaper-text-dark").waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-settings-wallpaper.png") });

    await screen.getByRole("button", { name: "清除" }).click();
    await page.locator(".app-shell.has-wallpaper").waitFor({ state: "detached" });
    await screen.getByRole("button", { name: "选择背景" }).waitFor();
    assert.equal(await page.getByTestId("background-layer").count(), 0);
    assert.deepEqual(failures, []);
    await page.close();
  });
});

describe("a custom storage folder served by korvel --serve", () => {
  let served;
  let temp;
  before(() => {
    temp = tempRoot("korvel-e2e-storage-");
    // The folder comes from the settings here, not from the environment, so the page may change it.
    served = serveKorvel(kKorvel, temp.root, { KORVEL_STORAGE_DIR: undefined });
  });
  after(async () => {
    await served.stop();
    temp.remove();
  });

  it("shows the folder in force, and 保存 as shown or a cancelled change moves nothing", async () => {
    const url = await served.url;
    const custom = join(temp.root, "custom-storage");
    mkdirSync(custom, { recursive: true });
    await callCommand(url, "update_storage_root_dir", { storageRootDir: custom });
    const marker = writeUnder(custom, "mods/kept/marker.txt", "the user's data");
    const page = await browser.newPage({ viewport: { width: 1440, height: 1100 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${new URL(url).origin}/settings`);
    const card = page.getByTestId("settings-storage");
    const field = card.getByPlaceholder("留空使用默认数据目录");
    await page.waitForFunction(
      (folder) => document.querySelector("[data-testid=settings-storage] input")?.value === folder,
      custom,
    );
    assert.equal(await card.getByTestId("storage-resolved").innerText(), `当前生效路径：${custom}`);

    await card.getByRole("button", { name: "保存", exact: true }).click();
    // A change asks first, naming both folders; cancelled, it sends nothing.
    await field.fill(join(temp.root, "elsewhere"));
    await card.getByRole("button", { name: "保存", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText(`将把已有托管数据从「${custom}」迁移到「${join(temp.root, "elsewhere")}」。`, { exact: false }).waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-settings-storage.png") });
    await dialog.getByRole("button", { name: "取消" }).click();
    // A later settings change is answered after anything the two presses could have sent.
    await page.getByRole("switch", { name: "启动时最小化" }).click();
    await page.locator(".notice-anchor").getByText("设置已更新。").waitFor();
    const state = await callCommand(url, "get_desktop_shell_state", {});
    assert.deepEqual([state.settings.storageRootDir, state.resolvedStorageRootDir], [custom, custom]);
    assert.equal(readFileSync(marker, "utf8"), "the user's data");
    assert.equal(existsSync(join(temp.root, "elsewhere")), false);
    assert.equal(await page.getByText(/数据保存路径已更新|更新数据保存路径失败/).count(), 0);
    assert.deepEqual(failures, []);
    await page.close();
  });
});

function logsMention(root, text) {
  return findFiles(root, "korvel.log").some((file) => readFileSync(file, "utf8").includes(text));
}
