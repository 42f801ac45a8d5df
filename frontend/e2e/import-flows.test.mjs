// Import, pure baseline and save backups against the real program: a game added with a temp install folder and
// a start script, a ZIP imported through the import dialog with the file picker answered by the loopback host,
// a baseline made and restored, and a save backup created and restored.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  answerDialog,
  callCommand as call,
  launchBrowser,
  required,
  serveKorvel,
  tempRoot,
  until,
  writeUnder as write,
  writeZip,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

const row = (page, name) => page.locator(".mod-row", { has: page.locator(".mod-name", { hasText: name }) });
const confirmIn = (page, label) => page.locator(".confirm-dialog__buttons").getByRole("button", { name: label });

describe("import, pure baseline and save backups served by korvel --serve", () => {
  let browser;
  let served;
  let temp;
  let game;
  let saves;
  let gameId;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-import-");
    game = join(temp.root, "game");
    saves = join(temp.root, "saves");
    chmodSync(write(temp.root, "game/run.sh", "#!/bin/sh\n"), 0o755);
    write(temp.root, "game/mods/original.txt", "shipped with the game");
    write(temp.root, "saves/slot1.sav", "level 1");
    writeZip(join(temp.root, "src/Lantern.zip"), { "Lantern/mods/lantern.txt": "a lantern" });
    served = serveKorvel(kKorvel, temp.root);
    const url = await served.url;
    const added = await call(url, "add_user_game", {
      input: { name: "Temp Quest", modStorageKey: "temp", installDir: game, executableHint: "run.sh", savesDir: saves },
    });
    gameId = added.id;
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  it("imports a ZIP, restores a baseline and a save backup", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${new URL(url).origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("Temp Quest").first().waitFor();

    // The import dialog, its archive picker answered by the host's test queue.
    await page.getByRole("button", { name: "导入MOD" }).click();
    await page.getByText("拖入或选择 MOD 来源").waitFor();
    await answerDialog(url, [join(temp.root, "src/Lantern.zip")]);
    await page.getByRole("button", { name: "选择压缩包" }).click();
    await page.getByText("已选择 1 个来源").waitFor();
    await page.getByText(/已扫描 \d+ 张图片、\d+ 个文本\/配置文件。/).waitFor();
    await page.screenshot({ path: join(kArtifacts, "import-dialog.png") });
    await page.getByRole("button", { name: "开始导入" }).click();
    await page.locator(".notice-toast", { hasText: "MOD 已导入。" }).waitFor();
    await row(page, "Lantern").waitFor();

    // A baseline of the game's mods folder: the folder is emptied on restore, whatever was put there since.
    await call(url, "save_import_rules", {
      gameId,
      rules: { pureBaselineRules: [{ id: "b1", relativePath: "mods", mode: "snapshot" }], pureBaselineRulesUserSet: true },
    });
    await call(url, "establish_pure_baseline", { gameId });
    write(game, "mods/stray.txt", "left behind");
    await page.getByRole("button", { name: "恢复纯净化" }).click();
    await confirmIn(page, "确认恢复").click();
    await until("the stray file gone", () => !existsSync(join(game, "mods/stray.txt")));
    // The answer names what went, in a dialog the user closes.
    await page.locator(".confirm-dialog__description", { hasText: "mods/stray.txt" }).waitFor();
    await confirmIn(page, "知道了").click();
    assert.equal(readFileSync(join(game, "mods/original.txt"), "utf8"), "shipped with the game");

    // A save backup, the save changed, and the backup put back.
    await page.getByRole("button", { name: "备份存档" }).click();
    await page.getByText("当前还没有备份。").waitFor();
    await page.getByRole("button", { name: "立即备份" }).click();
    await page.locator(".backups-dialog__entry").first().waitFor();
    await page.getByText("老祖级存档").waitFor();
    await page.screenshot({ path: join(kArtifacts, "save-backups-dialog.png") });
    writeFileSync(join(saves, "slot1.sav"), "level 9");
    await page.locator(".backups-dialog__entry").first().getByRole("button", { name: "恢复", exact: true }).click();
    await confirmIn(page, "确认恢复").click();
    await until("the save put back", () => readFileSync(join(saves, "slot1.sav"), "utf8") === "level 1");
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("enables a ZIP packed inside a wrapper folder into the game's own folder", async () => {
    const url = await served.url;
    write(game, "Data/shipped.txt", "the game's own data");
    writeZip(join(temp.root, "src/NestedMod-1.2.zip"), { "NestedMod-1.2/Data/base.txt": "nested base" });
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.goto(`${new URL(url).origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("Temp Quest").first().waitFor();
    await page.getByRole("button", { name: "导入MOD" }).click();
    await page.getByText("拖入或选择 MOD 来源").waitFor();
    await answerDialog(url, [join(temp.root, "src/NestedMod-1.2.zip")]);
    await page.getByRole("button", { name: "选择压缩包" }).click();
    await page.getByText("已选择 1 个来源").waitFor();
    // The preview names where the file lands: below the wrapper folder, in the game's own Data.
    const targets = page.getByTestId("import-targets");
    await targets.getByText("NestedMod-1.2/Data/base.txt → 游戏根目录/Data/base.txt", { exact: true }).waitFor();
    assert.equal(await targets.locator("li").count(), 1);
    await page.screenshot({ path: join(kArtifacts, "import-dialog-targets.png") });
    await page.getByRole("button", { name: "开始导入" }).click();
    await page.locator(".notice-toast", { hasText: "MOD 已导入。" }).waitFor({ timeout: 30_000 });
    await row(page, "NestedMod").getByRole("switch").click();
    await row(page, "NestedMod").getByRole("switch", { name: "已启用" }).waitFor();
    await until("the mod's file in the game's Data", () => existsSync(join(game, "Data/base.txt")));
    assert.equal(readFileSync(join(game, "Data/base.txt"), "utf8"), "nested base");
    assert.equal(existsSync(join(game, "NestedMod-1.2")), false);
    assert.equal(readFileSync(join(game, "Data/shipped.txt"), "utf8"), "the game's own data");
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("imports through the page's own chooser when no native dialog can open", async () => {
    const url = await served.url;
    writeZip(join(temp.root, "src/Chosen.zip"), { "Chosen/mods/chosen.txt": "chosen" });
    write(temp.root, "src/notes.txt", "not an archive");
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.goto(`${new URL(url).origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("Temp Quest").first().waitFor();
    await page.getByRole("button", { name: "导入MOD" }).click();
    await page.getByText("拖入或选择 MOD 来源").waitFor();
    // No answer is queued, so the host has no dialog to show: the page lists the folders itself.
    await page.getByRole("button", { name: "选择压缩包" }).click();
    const chooser = page.getByTestId("served-chooser");
    const entries = chooser.getByRole("list", { name: "文件列表" });
    await entries.getByRole("button", { name: "src/" }).waitFor();
    // korvel's own storage folder is not offered.
    assert.equal(await entries.getByRole("button", { name: "storage/" }).count(), 0);
    await entries.getByRole("button", { name: "src/" }).click();
    await entries.getByRole("button", { name: "Chosen.zip" }).waitFor();
    assert.equal(await entries.getByRole("button", { name: "notes.txt" }).count(), 0);
    await page.screenshot({ path: join(kArtifacts, "served-chooser.png") });
    await entries.getByRole("button", { name: "Chosen.zip" }).click();
    await chooser.getByRole("button", { name: "选择", exact: true }).click();
    await chooser.waitFor({ state: "detached" });
    await page.getByText("已选择 1 个来源").waitFor();
    await page.getByRole("button", { name: "开始导入" }).click();
    await page.locator(".notice-toast", { hasText: "MOD 已导入。" }).waitFor({ timeout: 30_000 });
    await row(page, "Chosen").waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });
});
