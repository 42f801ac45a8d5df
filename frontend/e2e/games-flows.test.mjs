// The games screen against the real program: a recommended game from the content backend added through the
// display filter, configured by automatic detection against a Steam library under the temp home, then removed.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  callCommand as call,
  launchBrowser,
  required,
  serveContentBackend,
  serveKorvel,
  tempRoot,
  writeUnder as write,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

const kCatalogue = [
  {
    id: 41,
    display_name: "Temp Quest",
    launcher_hint: "Temp Quest",
    mod_storage_key: "temp-quest",
    executable_name: "TempQuest.exe",
    launch_level: 2,
    description: "后台提供的游戏说明。",
    notes: "测试用游戏。",
    import_rules: null,
  },
  { id: 42, display_name: "Elden Ring", launcher_hint: "Elden Ring", mod_storage_key: "elden-ring", import_rules: null },
];

describe("the games screen served by korvel --serve", () => {
  let browser;
  let served;
  let backend;
  let temp;
  let install;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-games-");
    // A Steam library in the temp home: one installed Windows game (run through Proton) whose executable sits one folder below its root.
    const steamapps = ".local/share/Steam/steamapps";
    write(temp.root, `${steamapps}/appmanifest_4100.acf`, '"AppState"\n{\n\t"appid"\t"4100"\n\t"name"\t"Temp Quest"\n\t"installdir"\t"TempQuest"\n}\n');
    install = join(temp.root, steamapps, "common", "TempQuest");
    write(install, "bin/TempQuest.exe", "MZ");
    served = serveKorvel(kKorvel, temp.root);
    backend = serveContentBackend({ "/api/v1/games?status=show": kCatalogue });
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    await backend?.stop();
    temp?.remove();
  });

  it("adds a recommended game, configures it by detection and removes it", async () => {
    const url = await served.url;
    const base = await backend.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((value) => localStorage.setItem("korvel.backendBaseUrl", value), base);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.locator(".app-shell nav, .app-shell aside").getByText("选择游戏").first().click();
    const screen = page.locator("[data-screen=games]");
    await screen.getByText("暂无游戏显示").waitFor();

    // The display filter lists both catalogue games; one is chosen and added.
    await screen.getByRole("button", { name: "选择游戏" }).click();
    const filter = page.locator(".movable-modal", { hasText: "游戏显示筛选" });
    await filter.getByText("已选择 0 个游戏 / 共 2 个").waitFor();
    await filter.getByRole("checkbox", { name: "Temp Quest" }).click();
    await filter.getByText("已选择 1 个游戏 / 共 2 个").waitFor();
    await filter.getByRole("button", { name: "确认" }).click();
    await filter.waitFor({ state: "detached" });
    const card = screen.locator(".game-card[data-game-id]", { hasText: "Temp Quest" });
    await card.waitFor();
    assert.match(await card.innerText(), /后台提供的游戏说明。/);
    assert.match(await card.innerText(), /待配置/);

    // Configure: detection finds the start script in the Steam library.
    await card.getByRole("button", { name: "游戏配置" }).click();
    const dialog = page.locator(".movable-modal", { hasText: "配置游戏" });
    await dialog.getByRole("button", { name: "自动检测路径" }).click();
    const launchPath = dialog.getByPlaceholder("选择游戏 EXE");
    const expected = join(install, "bin", "TempQuest.exe");
    await page.waitForFunction(
      ([selector, value]) => document.querySelector(selector)?.value === value,
      ['.movable-modal input[placeholder="选择游戏 EXE"]', expected],
    );
    assert.equal(await launchPath.inputValue(), expected);
    assert.equal(await dialog.getByPlaceholder("如 game.exe（选择启动路径后自动填写，可手动修改）").inputValue(), "TempQuest.exe");
    await dialog.getByPlaceholder("0", { exact: true }).fill("2");
    await page.screenshot({ path: join(kArtifacts, "games-configure-dialog.png") });
    await dialog.getByRole("button", { name: "保存" }).click();
    // The save answers with a notice of its own, in place of the one the addition left.
    await page.waitForFunction(
      () => {
        const text = document.querySelector(".notice-anchor")?.textContent ?? "";
        return text !== "" && !text.startsWith("已加入");
      },
      null,
    );
    assert.equal(await page.locator(".notice-anchor").innerText(), "游戏配置已保存：Temp Quest");
    await dialog.waitFor({ state: "detached" });
    const state = await call(url, "get_mod_manager_state", {});
    const game = state.games.find((candidate) => candidate.name === "Temp Quest");
    assert.ok(game, JSON.stringify(state.games));
    assert.equal(game.sourceKind, "local");
    assert.equal(game.installDir, install);
    await card.getByText("已配置").waitFor();
    await page.screenshot({ path: join(kArtifacts, "games-screen.png") });

    // Remove it again; the game folder stays.
    await card.hover();
    await card.getByLabel("从工作区移除 Temp Quest").click();
    const confirm = page.locator(".movable-modal", { hasText: "从工作区移除游戏" });
    await confirm.getByText('将把 "Temp Quest" 从工作区移除（不会删除游戏文件本身）。').waitFor();
    await confirm.getByRole("button", { name: "移除" }).click();
    await card.waitFor({ state: "detached" });
    await screen.getByText("暂无游戏显示").waitFor();
    const after = await call(url, "get_mod_manager_state", {});
    assert.equal(after.games.length, 0);
    assert.ok(backend.requests.some((request) => request.startsWith("/api/v1/games")));
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("adds a game with a native launcher, and shows the back end's reason when it refuses one", async () => {
    const url = await served.url;
    const folder = join(temp.root, "NativeQuest");
    chmodSync(write(folder, "start.sh", "#!/bin/sh\n"), 0o755);
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${new URL(url).origin}/games`);
    const addGame = async (name, launchPath) => {
      await page.getByTestId("header-strip").getByRole("button", { name: "添加游戏" }).click();
      const dialog = page.locator(".movable-modal", { hasText: "配置游戏" });
      await dialog.getByPlaceholder("请输入中文名").fill(name);
      await dialog.getByPlaceholder("选择游戏 EXE").fill(launchPath);
      await dialog.getByPlaceholder("如 game.exe（选择启动路径后自动填写）").fill("start.sh");
      await dialog.getByRole("button", { name: "保存" }).click();
      return dialog;
    };
    // The page and the back end take the same launcher: a native script without ".exe".
    const first = await addGame("Native Quest", join(folder, "start.sh"));
    await page.locator(".notice-anchor").getByText("已加入工作区：Native Quest").waitFor();
    await first.waitFor({ state: "detached" });
    const state = await call(url, "get_mod_manager_state", {});
    const added = state.games.find((game) => game.name === "Native Quest");
    assert.deepEqual([added?.installDir, added?.executableHint], [folder, "start.sh"]);

    const second = await addGame("Missing Quest", join(temp.root, "nowhere", "start.sh"));
    await page.locator(".notice-anchor").getByText("游戏路径必须精确到存在的 exe 文件。").waitFor();
    await second.getByPlaceholder("请输入中文名").waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("shows the game root that the executable and the level give as the user types, and saves that root", async () => {
    const url = await served.url;
    const root = join(temp.root, "LevelQuest");
    write(root, "bin/LevelQuest.exe", "MZ");
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.goto(`${new URL(url).origin}/games`);
    await page.getByTestId("header-strip").getByRole("button", { name: "添加游戏" }).click();
    const dialog = page.locator(".movable-modal", { hasText: "配置游戏" });
    await dialog.getByPlaceholder("请输入中文名").fill("Level Quest");
    await dialog.getByPlaceholder("选择游戏 EXE").fill(join(root, "bin/LevelQuest.exe"));
    await dialog.getByPlaceholder("如 game.exe（选择启动路径后自动填写）").fill("LevelQuest.exe");
    const level = dialog.getByPlaceholder("0", { exact: true });
    const shown = dialog.getByTestId("game-root");
    await dialog.getByTestId("game-level-hint").getByText(`0 或 1：${join(root, "bin")}（程序所在文件夹）；2：${root}`).waitFor();
    for (const [typed, folder] of [["0", join(root, "bin")], ["1", join(root, "bin")], ["2", root]]) {
      await level.fill(typed);
      await shown.getByText(`游戏根目录：${folder}`, { exact: true }).waitFor();
    }
    await page.screenshot({ path: join(kArtifacts, "game-root-shown.png") });
    await dialog.getByRole("button", { name: "保存" }).click();
    await page.locator(".notice-anchor").getByText("已加入工作区：Level Quest").waitFor();
    const state = await call(url, "get_mod_manager_state", {});
    const added = state.games.find((game) => game.name === "Level Quest");
    assert.equal(added?.installDir, root);
    await page.close();
  });

  it("shows the baseline rule a refused baseline stored when the configure dialog opens again", async () => {
    const url = await served.url;
    const folder = join(temp.root, "RefusedQuest");
    chmodSync(write(folder, "start.sh", "#!/bin/sh\n"), 0o755);
    // A file where the rule names a folder: the back end refuses the baseline after the rules are saved.
    write(folder, "notes.txt", "not a folder");
    const added = await call(url, "add_user_game", {
      input: { name: "Refused Quest", modStorageKey: "refused", installDir: folder, executableHint: "start.sh" },
    });
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.goto(`${new URL(url).origin}/games`);
    const card = page.locator("[data-screen=games] .game-card[data-game-id]", { hasText: "Refused Quest" });
    const configure = page.locator(".movable-modal", { hasText: "配置游戏" });
    await card.getByRole("button", { name: "游戏配置" }).click();
    await configure.getByText("已配置 0 条目录规则。").waitFor();

    await configure.getByRole("button", { name: "建立纯净基线" }).click();
    const baseline = page.locator(".baseline-dialog");
    await baseline.getByTitle("添加纯净基线规则").click();
    await baseline.getByLabel("纯净基线目录").fill("notes.txt");
    await baseline.getByRole("button", { name: "建立/更新基线" }).click();
    await page.locator(".notice-anchor").getByText(/^纯净基线规则目标不是文件夹：/).waitFor();
    await baseline.getByRole("button", { name: "取消" }).click();
    await baseline.waitFor({ state: "detached" });
    await configure.getByRole("button", { name: "取消" }).click();
    await configure.waitFor({ state: "detached" });
    const stored = await call(url, "get_import_rules", { gameId: added.id });
    assert.deepEqual(stored.pureBaselineRules.map((rule) => rule.relativePath), ["notes.txt"]);

    // Opened again, the dialog counts the rule as stored, not the answer it read before the refusal.
    await card.getByRole("button", { name: "游戏配置" }).click();
    await configure.getByText("已配置 1 条目录规则。").waitFor();
    await page.screenshot({ path: join(kArtifacts, "configure-after-refused-baseline.png") });
    assert.equal(await configure.getByText("已配置 0 条目录规则。").count(), 0);
    assert.deepEqual(failures, []);
    await page.close();
  });
});
