// The browse screen's download queue against the real program: events pushed through the bridge's own delivery
// stand in for downloads the assistant runs, and downloads the page starts (a browsing-view click, pushed as its
// event) run for real against a file server on 127.0.0.1: one missing, one that stalls after a tenth, one whole.
// Every command the page sends is read off its requests.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand as call, launchBrowser, required, serveKorvel, tempRoot, until, writeZip } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kStallLength = 1000;

// Files by path; "/files/Slow.pak" declares 1,000 bytes, sends 100 and then 10 more every 100 ms, but never the
// last 10: the download stays running until it is cancelled.
function serveFiles(files) {
  const held = new Set();
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    if (path === "/files/Slow.pak") {
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": kStallLength });
      if (request.method === "HEAD") return response.end();
      let sent = 100;
      response.write(Buffer.alloc(sent, 7));
      const drip = setInterval(() => {
        if (sent < kStallLength - 10) response.write(Buffer.alloc(10, 7));
        sent += 10;
      }, 100);
      held.add(response);
      response.on("close", () => {
        clearInterval(drip);
        held.delete(response);
      });
      return;
    }
    const file = files[path];
    if (!file) return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": "application/zip", "Content-Length": file.length });
    response.end(request.method === "HEAD" ? undefined : file);
  });
  const stop = () =>
    new Promise((resolve) => {
      for (const response of held) response.destroy();
      server.close(() => resolve());
    });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, stop })));
}

// Records every task id whose row was ever drawn as finished: a finished row goes again 4 s later.
function watchFinishedRows() {
  window.__finishedRows = [];
  new MutationObserver(() => {
    for (const row of document.querySelectorAll(".download-queue-row--done")) {
      const id = row.getAttribute("data-task-id");
      if (!window.__finishedRows.includes(id)) window.__finishedRows.push(id);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
}

describe("the download queue served by korvel --serve", () => {
  let served;
  let files;
  let temp;
  let base;
  let browser;
  let gameId;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    temp = tempRoot("korvel-e2e-queue-");
    const zip = readFileSync(writeZip(join(temp.root, "src/Lantern.zip"), { "Lantern/mods/lantern.txt": "a lantern" }));
    files = await serveFiles({ "/files/Lantern.zip": zip });
    base = `http://127.0.0.1:${files.server.address().port}`;
    served = serveKorvel(kKorvel, temp.root);
    gameId = (await call(await served.url, "add_user_game", { input: { name: "Queue Quest", modStorageKey: "queue" } })).id;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    await files?.stop();
    temp?.remove();
  });

  it("fills its rows from events, counts the active ones and sends the row controls' commands", async () => {
    const url = await served.url;
    const origin = new URL(url).origin;
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    const page = await context.newPage();
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    const sent = [];
    page.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (request.method() === "POST" && path.startsWith("/ipc/"))
        sent.push({ command: decodeURIComponent(path.slice(5)), args: JSON.parse(request.postData() || "{}") });
    });
    const sentOf = (command) => sent.filter((call) => call.command === command).map((call) => call.args);
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.addInitScript(watchFinishedRows);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.goto(`${origin}/browse-mods`);

    const push = (event, payload) => page.evaluate(([name, body]) => window.__KORVEL__.__dispatch(name, body), [event, payload]);
    const badge = page.getByTestId("download-queue-badge");
    const panel = page.locator("[data-panel=download-queue]");
    const rowOf = (taskId) => panel.locator(`li[data-task-id="${taskId}"]`);
    const toggle = page.getByRole("button", { name: /下载队列/ });
    await toggle.click();
    await panel.getByText("暂无下载任务").waitFor();
    assert.equal(await badge.innerText(), "0");

    // Downloads the assistant runs: rows named MOD, in the order they came, the badge counting the active ones.
    await push("mod-download-progress", { taskId: "ai-1", receivedBytes: 1536, totalBytes: 0, stage: "下载中" });
    await push("mod-download-progress", { taskId: "ai-2", receivedBytes: 512, totalBytes: 1024, stage: "下载中" });
    await rowOf("ai-2").waitFor();
    assert.deepEqual(await panel.locator("li[data-task-id]").evaluateAll((rows) => rows.map((row) => row.dataset.taskId)), ["ai-1", "ai-2"]);
    assert.equal(await rowOf("ai-1").locator(".download-queue-row__progress").innerText(), "1.5 KB");
    assert.match(await rowOf("ai-2").locator(".download-queue-row__progress").innerText(), /^50% · /);
    assert.equal(await badge.innerText(), "2");
    await panel.getByText("2 个进行中").waitFor();
    await push("mod-downloaded", { taskId: "ai-1", gameId });
    await rowOf("ai-1").getByText("已自动入库到当前游戏").waitFor();
    assert.equal(await badge.innerText(), "1");

    // The controls send their commands; the back end does not know the task, which changes nothing on the page.
    await rowOf("ai-2").getByRole("button", { name: "⏸ 暂停" }).click();
    await rowOf("ai-2").getByText("已暂停").waitFor();
    await rowOf("ai-2").getByRole("button", { name: "▶ 继续" }).click();
    await rowOf("ai-2").getByText("下载中…").waitFor();
    await rowOf("ai-2").getByRole("button", { name: "✕ 取消" }).click();
    await rowOf("ai-2").waitFor({ state: "detached" });
    await until("the three commands", () => sentOf("cancel_download").length === 1);
    assert.deepEqual(sentOf("pause_download"), [{ taskId: "ai-2" }]);
    assert.deepEqual(sentOf("resume_download"), [{ taskId: "ai-2" }]);
    assert.deepEqual(sentOf("cancel_download"), [{ taskId: "ai-2" }]);
    // Events come in order: once a later task's row shows, the late report of the cancelled one was dropped.
    await push("mod-download-progress", { taskId: "ai-2", receivedBytes: 900, totalBytes: 1024, stage: "下载中" });
    await push("mod-download-progress", { taskId: "ai-3", receivedBytes: 1, totalBytes: 0, stage: "下载中" });
    await rowOf("ai-3").waitFor();
    assert.equal(await rowOf("ai-2").count(), 0);
    await push("mod-download-error", { taskId: "ai-3", message: "连接超时" });
    await rowOf("ai-3").getByText("连接超时").waitFor();
    await page.getByText("下载失败：连接超时").first().waitFor();
    await rowOf("ai-3").getByRole("button", { name: "移除", exact: true }).click();
    await rowOf("ai-3").waitFor({ state: "detached" });

    // A download the page starts and the back end cannot fetch: the failure stays listed with its address.
    const missing = `${base}/files/Missing.zip`;
    await push("browse-download-clicked", { url: missing, name: "网页灯笼", description: "A lantern.", imageUrl: null, pageUrl: null });
    const start = await until("the start call", () => sentOf("download_mod_and_import")[0]);
    assert.deepEqual({ ...start, taskId: "" }, { url: missing, gameId, metadata: { name: "网页灯笼", description: "A lantern.", imageUrl: null, pageUrl: null }, taskId: "" });
    assert.match(start.taskId, /^dl-\d+-[0-9a-z]{6}$/);
    const failed = rowOf(start.taskId);
    await panel.locator(`li.download-queue-row--error[data-task-id="${start.taskId}"]`).waitFor();
    const failureText = await failed.locator(".download-queue-row__stage").innerText();
    assert.match(failureText, /404/);
    await page.getByText(`下载失败：${failureText}`).first().waitFor();
    assert.equal(await failed.locator(".download-queue-row__address").innerText(), missing.replace("http://", ""));
    await failed.getByRole("button", { name: "复制" }).click();
    await page.getByText("下载直链已复制，可粘贴到 PCL / IDM / aria2").first().waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), missing);

    // One that stalls: paused and resumed for real, then cancelled, which the back end answers with "下载已取消".
    await page.evaluate(() => {
      window.__errors = [];
      window.__KORVEL__.listen("mod-download-error", (event) => window.__errors.push(event.payload));
    });
    await push("browse-download-clicked", { url: `${base}/files/Slow.pak`, name: null, description: null, imageUrl: null, pageUrl: null });
    const slow = (await until("the second start", () => sentOf("download_mod_and_import")[1])).taskId;
    await rowOf(slow).getByText(/^\d+% · /).waitFor();
    assert.equal(await rowOf(slow).locator(".download-queue-row__name").innerText(), "Slow.pak");
    assert.equal(await badge.innerText(), "1");
    await page.screenshot({ path: join(kArtifacts, "download-queue.png") });
    await rowOf(slow).getByRole("button", { name: "⏸ 暂停" }).click();
    await rowOf(slow).getByRole("button", { name: "▶ 继续" }).click();
    await rowOf(slow).getByRole("button", { name: "✕ 取消" }).click();
    await rowOf(slow).waitFor({ state: "detached" });
    await until("the cancelled report", () => page.evaluate((id) => window.__errors.some((e) => e.taskId === id), slow));
    assert.deepEqual(await page.evaluate((id) => window.__errors.filter((e) => e.taskId === id).map((e) => e.message), slow), ["下载已取消"]);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await page.getByText("下载失败：下载已取消").count(), 0);
    assert.equal(await rowOf(slow).count(), 0);
    assert.deepEqual(sentOf("pause_download").slice(1), [{ taskId: slow }]);
    assert.deepEqual(sentOf("resume_download").slice(1), [{ taskId: slow }]);
    assert.deepEqual(sentOf("cancel_download").slice(1), [{ taskId: slow }]);

    // A whole one lands in the game, and its row was drawn finished before it went.
    await push("browse-download-clicked", { url: `${base}/files/Lantern.zip`, name: "整盏灯笼", description: null, imageUrl: null, pageUrl: null });
    const whole = (await until("the third start", () => sentOf("download_mod_and_import")[2])).taskId;
    await until("the finished row", () => page.evaluate((id) => window.__finishedRows.includes(id), whole));
    const mods = await call(url, "get_game_mods", { gameId });
    assert.ok(mods.some((mod) => mod.name === "整盏灯笼"), JSON.stringify(mods));

    // "清除已完成" takes the finished rows that have not gone by themselves and leaves the failed one; its own "移除"
    // takes that.
    await panel.getByRole("button", { name: "清除已完成" }).click();
    assert.deepEqual(await panel.locator("li[data-task-id]").evaluateAll((rows) => rows.map((row) => row.dataset.taskId)), [start.taskId]);
    await failed.getByRole("button", { name: "移除", exact: true }).click();
    await panel.getByText("暂无下载任务").waitFor();
    await panel.getByRole("button", { name: "收起 ▴" }).click();
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(failures, []);
    await context.close();
  });
});
