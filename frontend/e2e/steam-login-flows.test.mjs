// A Workshop download from the browse screen that needs a Steam account, against the real program: `korvel --serve`
// runs the SteamCMD stand-in from a temp PATH. The anonymous download is refused, the page opens the Steam login
// dialog, the sign-in asks for a Steam Guard code, and after it the failed task runs again with the account and
// finishes; its folder is then imported into the selected game. The password must not show up anywhere but in the
// sign-in itself: not in the page's storage, its console, the screenshot or the program's output.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { callCommand as call, launchBrowser, required, serveKorvel, tempRoot, until, writeUnder } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kFake = join(dirname(fileURLToPath(import.meta.url)), "../../tests/support/fake_steamcmd/steamcmd.sh");
const kPassword = "Lantern-Pa55";

describe("the Steam login from the browse screen, served by korvel --serve", () => {
  let served;
  let temp;
  let scenario;
  let browser;
  let gameId;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    temp = tempRoot("korvel-e2e-steam-page-");
    const bin = join(temp.root, "bin");
    mkdirSync(bin, { recursive: true });
    copyFileSync(kFake, join(bin, "steamcmd"));
    chmodSync(join(bin, "steamcmd"), 0o755);
    mkdirSync(join(temp.root, "run"), { recursive: true, mode: 0o700 });
    chmodSync(join(temp.root, "run"), 0o700);
    // Run 1: the anonymous download, refused. Runs 2 and 3: the sign-in, first asking for a code, then with it.
    // Every later run: the download with the account.
    scenario = writeUnder(
      temp.root,
      "scenario",
      [
        "out Logging in user 'bob' to Steam Public...OK",
        "mkdir steamapps/workshop/content/10/20/Lantern",
        "touch steamapps/workshop/content/10/20/Lantern/lantern.txt",
        "out Success. Downloaded item 20",
        "",
      ].join("\n"),
    );
    writeUnder(
      temp.root,
      "scenario.1",
      ["out Connecting anonymously to Steam Public...OK", "out ERROR! Download item 20 failed (Access Denied).", ""].join("\n"),
    );
    writeUnder(temp.root, "scenario.2", ["out Enter the current code from your Steam Guard Mobile Authenticator app", "prompt Two-factor code:", "hang", ""].join("\n"));
    writeUnder(temp.root, "scenario.3", ["out Logging in user 'bob' to Steam Public...OK", "out Waiting for client config...OK", "out Waiting for user info...OK", ""].join("\n"));
    served = serveKorvel(kKorvel, temp.root, { PATH: `${bin}:${process.env.PATH}`, FAKE_STEAMCMD_SCENARIO: scenario });
    gameId = (await call(await served.url, "add_user_game", { input: { name: "Workshop Quest", modStorageKey: "workshop" } })).id;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  it("asks for the account, signs in with a Guard code, runs the task again and imports the item", async () => {
    const url = await served.url;
    const origin = new URL(url).origin;
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 820 } })).newPage();
    const failures = [];
    const consoleLines = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    page.on("console", (message) => consoleLines.push(message.text()));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${origin}/browse-mods`);
    const panel = page.locator("[data-panel=download-queue]");
    await page.getByRole("button", { name: /下载队列/ }).click();
    await panel.getByText("暂无下载任务").waitFor();

    // The download through the page's own command client: anonymous, refused, and the dialog opens by itself.
    assert.equal(await page.evaluate(() => window.__KORVEL__.invoke("workshop_download", { request: { appId: 10, itemId: 20, name: "灯笼" } })), null);
    const dialog = page.getByTestId("steam-login-dialog");
    await dialog.waitFor();
    await page.getByText("该游戏不支持匿名下载工坊物品，请用拥有该游戏的 Steam 账号登录后重试").waitFor();
    const failed = panel.locator("li.download-queue-row--error");
    await failed.getByText(/Access Denied/).waitFor();
    assert.equal(await failed.locator(".download-queue-row__name").innerText(), "灯笼");
    const failedId = await failed.getAttribute("data-task-id");
    await page.getByText("登录 Steam 账号", { exact: true }).waitFor();

    await dialog.getByPlaceholder("Steam 账号名（不是昵称）").fill(" bob ");
    await dialog.getByPlaceholder("Steam 密码").fill(kPassword);
    await dialog.getByRole("button", { name: "登录", exact: true }).click();
    await page.getByText("输入 Steam 手机令牌", { exact: true }).waitFor();
    const code = dialog.getByPlaceholder("5 位令牌码");
    await code.pressSequentially("X7 K2M");
    assert.equal(await code.inputValue(), "X7K2M");
    await page.screenshot({ path: join(kArtifacts, "steam-login-guard.png") });
    await dialog.getByRole("button", { name: "提交验证码" }).click();

    // Signed in: the dialog goes, the failed row is replaced by a new task that finishes with the account.
    await page.getByText("Steam 账号登录成功，已自动继续刚才失败的下载").waitFor();
    await dialog.waitFor({ state: "detached" });
    const done = panel.locator("li.download-queue-row--done");
    await done.getByText("已下载到本地（可打开目录或导入当前游戏）").waitFor();
    assert.notEqual(await done.getAttribute("data-task-id"), failedId);
    assert.equal(await panel.locator("li[data-task-id]").count(), 1);
    assert.equal(await call(url, "workshop_login_status", {}), "bob");
    const runs = readFileSync(`${scenario}.argv`, "utf8").split("--\n");
    assert.ok(runs[3].includes("\n+login\nbob\n+workshop_download_item\n10\n20\n"), runs[3]);

    await done.getByRole("button", { name: "导入当前游戏" }).click();
    await page.getByText("已导入到当前游戏").waitFor();
    const mods = await call(url, "get_game_mods", { gameId });
    assert.ok(
      mods.some((mod) => mod.name === "灯笼"),
      JSON.stringify(mods),
    );
    await page.screenshot({ path: join(kArtifacts, "steam-login.png") });

    // The password is gone from the page and never reached its storage, its console or the program's output.
    await page.getByRole("button", { name: /下载队列/ }).click();
    const stored = await page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }));
    assert.ok(!stored.includes(kPassword), stored);
    assert.ok(!consoleLines.join("\n").includes(kPassword));
    assert.ok(!served.output().includes(kPassword));
    for (const name of readdirSync(kArtifacts))
      if (name.startsWith("steam-login")) assert.ok(!readFileSync(join(kArtifacts, name)).includes(kPassword), name);
    assert.deepEqual(failures, []);
  });
});
