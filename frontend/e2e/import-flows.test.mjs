// Import, pure baseline and save backups against the real program: a game added with a temp install folder and
// a start script, a ZIP imported through the import dialog with the file picker answered by the loopback host,
// a baseline made and restored, and a save backup created and restored.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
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
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A real ZIP archive of stored (uncompressed) entries.
function writeZip(path, entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.from(text, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((sum, part) => sum + part.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(entries).length, 8);
  end.writeUInt16LE(Object.keys(entries).length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.concat([...locals, ...centrals, end]));
  return path;
}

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
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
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
    await page.locator(".notice-toast", { hasText: "MOD 已导入。" }).waitFor({ timeout: 30_000 });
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
});
