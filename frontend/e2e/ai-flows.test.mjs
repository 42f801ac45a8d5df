// The assistant's panel against the real program, `korvel --serve`: the chat service and the Nexus API are stood
// in for on 127.0.0.1, a file server hands out the mod's archive, and a temp game receives it. The key is saved
// in the panel's settings, a message streams back reasoning and text, a read tool runs, the scripted download
// asks for confirmation, and once approved the download row completes and the mods screen lists the new mod.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  callCommand as call,
  closedEndpoints,
  launchBrowser,
  required,
  serveKorvel,
  tempRoot,
  writeZip,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kKey = "sk-panel-0123456789";
const kNexusKey = "nexus-panel-key";

const sse = (payload) => `data: ${JSON.stringify(payload)}\n\n`;
const delta = (piece) => sse({ choices: [{ index: 0, delta: piece, finish_reason: null }] });
const call0 = (id, name, args) =>
  delta({ tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] });
const usage = sse({ choices: [], usage: { prompt_tokens: 1200, completion_tokens: 300, prompt_cache_hit_tokens: 0 } });

// The chat service answers by where the conversation stands: a user message gets reasoning, a first sentence and
// a read tool; that tool's answer gets the download call; the download's answer gets the closing sentence.
function chatReply(body, gameId) {
  const last = body.messages.at(-1);
  if (last.role === "user") {
    return [delta({ reasoning_content: "用户想要灯笼，" }), delta({ reasoning_content: "先看看有哪些游戏。" }),
      delta({ content: "我先看看你的游戏。" }), call0("call_games", "list_games", {}), usage];
  }
  if (last.tool_call_id === "call_games") {
    return [delta({ content: "找到了，准备下载。" }),
      call0("call_dl", "download_nexus_mod_by_id", { domain: "stardewvalley", mod_id: "42", game_id: gameId, name: "灯笼" }), usage];
  }
  return [delta({ content: "已经开始下载，完成后会自动入库。" }), usage];
}

// The conversation of the stop-waiting flow, keyed by its user texts; its second request is held open until the
// test lets it go, as a slow answer of the service would be.
const kStopFlow = { hello: "在吗", slow: "慢慢查", after: "先聊别的" };

function stopFlowReply(body) {
  const last = body.messages.at(-1);
  if (last.role === "tool" && last.tool_call_id === "call_slow") return "hold";
  if (last.role !== "user" || typeof last.content !== "string") return null;
  if (last.content === kStopFlow.hello) return [delta({ content: "在。" }), usage];
  if (last.content === kStopFlow.slow) return [call0("call_slow", "list_games", {}), usage];
  if (last.content.endsWith(kStopFlow.after)) return [delta({ content: "好的，先聊别的。" }), usage];
  return null;
}

// What the service refuses with its 400: a tool message without its call, or a call left without its answer.
function historyFault(messages) {
  let open = [];
  for (const message of messages) {
    if (message.role === "tool") {
      if (!open.includes(message.tool_call_id)) return `tool message without its call: ${message.tool_call_id}`;
      open = open.filter((id) => id !== message.tool_call_id);
      continue;
    }
    if (open.length > 0) return `calls without their answers: ${open.join(", ")}`;
    open = (message.tool_calls ?? []).map((call) => call.id);
  }
  return open.length > 0 ? `calls without their answers: ${open.join(", ")}` : null;
}

function serveServices(fileBase, gameId) {
  const chats = [];
  const held = [];
  const server = createServer((request, response) => {
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => {
      const path = new URL(request.url, "http://127.0.0.1").pathname;
      if (request.method === "POST" && path === "/beta/chat/completions") {
        if (request.headers.authorization !== `Bearer ${kKey}`) {
          response.writeHead(401, { "Content-Type": "application/json" });
          return response.end(JSON.stringify({ error: { message: "Authentication Fails" } }));
        }
        const body = JSON.parse(text);
        chats.push(body);
        const fault = historyFault(body.messages);
        if (fault) {
          response.writeHead(400, { "Content-Type": "application/json" });
          return response.end(JSON.stringify({ error: { message: fault } }));
        }
        response.writeHead(200, { "Content-Type": "text/event-stream" });
        const scripted = stopFlowReply(body);
        if (scripted === "hold") {
          response.write(delta({ content: "查到一半，" }));
          held.push(() => response.end(delta({ content: "迟到的回答。" }) + "data: [DONE]\n\n"));
          return;
        }
        for (const piece of scripted ?? chatReply(body, gameId())) response.write(piece);
        return response.end("data: [DONE]\n\n");
      }
      if (request.headers.apikey !== kNexusKey) {
        response.writeHead(401, { "Content-Type": "application/json" });
        return response.end("{}");
      }
      if (path === "/v1/games/stardewvalley/mods/42/files.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({
          files: [{ file_id: 7, name: "Lantern", category_id: 1, version: "1.0", is_primary: true, size_kb: 1, size: 1, uploaded_timestamp: 1710000000 }],
        }));
      }
      if (path === "/v1/games/stardewvalley/mods/42/files/7/download_link.json") {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify([{ name: "CDN", short_name: "CDN", URI: `${fileBase}/files/Lantern.zip` }]));
      }
      response.writeHead(404);
      response.end();
    });
  });
  const url = new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)));
  const release = () => held.splice(0).forEach((end) => end());
  const stop = () => {
    release();
    return new Promise((resolve) => server.close(() => resolve()));
  };
  return { url, chats, held, release, stop };
}

function serveFile(bytes) {
  const server = createServer((request, response) => {
    if (new URL(request.url, "http://127.0.0.1").pathname !== "/files/Lantern.zip") return response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": "application/zip", "Content-Length": bytes.length });
    response.end(request.method === "HEAD" ? undefined : bytes);
  });
  const url = new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)));
  return { url, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe("the assistant's panel served by korvel --serve", () => {
  let served;
  let temp;
  let files;
  let services;
  let browser;
  let gameId = "";
  before(async () => {
    temp = tempRoot("korvel-e2e-ai-");
    const zip = readFileSync(writeZip(join(temp.root, "src/Lantern.zip"), { "Lantern/mods/lantern.txt": "a lantern" }));
    files = serveFile(zip);
    services = serveServices(await files.url, () => gameId);
    const origin = await services.url;
    const endpoints = join(temp.root, "ai-endpoints.json");
    writeFileSync(endpoints, JSON.stringify({ ...closedEndpoints(), deepseekApi: origin, nexusApi: origin }));
    served = serveKorvel(kKorvel, temp.root, { KORVEL_ENDPOINTS: endpoints });
    const url = await served.url;
    gameId = (await call(url, "add_user_game", { input: { name: "Temp Quest", modStorageKey: "temp" } })).id;
    await call(url, "update_desktop_shell_settings", { nexusApiKey: kNexusKey });
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    // A held answer would keep korvel's request, and its stop, waiting.
    services?.release();
    await served?.stop();
    await services?.stop();
    await files?.stop();
    temp?.remove();
  });

  it("saves the key, streams a turn with a tool, confirms the download and lists the new mod", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });

    // Not configured yet: the panel opens on its settings.
    const orb = page.getByLabel("打开 AI 助手");
    assert.equal(await orb.getAttribute("title"), "AI 助手：还没配置 —— 点开填一个 DeepSeek API Key 就能用");
    await orb.click();
    const panel = page.getByTestId("ai-panel");
    await panel.getByText("AI 设置").waitFor();
    await panel.getByLabel("DeepSeek API Key").fill(kKey);
    await panel.getByRole("button", { name: "保存", exact: true }).click();
    await panel.getByText("已保存。").waitFor();
    assert.deepEqual(await call(url, "ai_get_config", {}), { enabled: true, model: "deepseek-flash", hasApiKey: true, apiKeyHint: "…6789" });
    assert.equal(await panel.getByLabel("DeepSeek API Key").inputValue(), "");
    await panel.getByRole("button", { name: "完成" }).click();
    await panel.getByText("我帮你找 mod，找到后给你链接，你点一下就在浏览窗口打开。").waitFor();

    await panel.getByLabel("消息").fill("帮我装个灯笼 mod");
    await panel.getByLabel("消息").press("Enter");
    const card = panel.getByTestId("ai-confirm");
    await card.waitFor();
    assert.equal(
      await card.innerText(),
      `需要你确认\n从 N网下载并入库\n来源：N网（分区 stardewvalley / mod 42）\n名称：灯笼\n游戏：${gameId}\n确认执行\n取消`,
    );
    const answer = panel.getByTestId("ai-answer");
    assert.equal(await answer.count(), 1);
    assert.equal(await answer.locator(".ai-entry__text").last().innerText(), "我先看看你的游戏。找到了，准备下载。");
    await answer.getByText("思考过程").click();
    assert.equal(await answer.locator("details .ai-entry__text").innerText(), "用户想要灯笼，先看看有哪些游戏。");
    assert.match(await panel.getByTestId("ai-tool").first().innerText(), /^✅ /);
    await panel.getByText("上方有待确认的操作，先处理它再继续对话。").waitFor();
    assert.equal(await panel.getByLabel("消息").isDisabled(), true);
    await page.getByTestId("ai-orb-dot").waitFor();

    await card.getByRole("button", { name: "确认执行" }).click();
    await card.getByText("已确认执行").waitFor();
    const download = panel.getByTestId("ai-download");
    await download.getByText("已完成并入库").waitFor();
    assert.match(await download.innerText(), /^✅/);
    await panel.getByText("已经开始下载，完成后会自动入库。").waitFor();
    assert.match(await panel.getByTestId("ai-tool").last().innerText(), /^✅ 已执行：从 N网下载并入库 来源：N网（分区 stardewvalley \/ mod 42） 名称：灯笼/);
    await page.getByTestId("floating-panel").getByText(/^本轮 1500 tokens ≈ \d+\.\d{4} 元$/).waitFor();
    assert.equal(services.chats.length, 3);
    assert.equal(services.chats[2].messages.at(-1).role, "tool");

    const mods = await call(url, "get_game_mods", { gameId });
    assert.ok(mods.some((mod) => mod.name === "灯笼"), JSON.stringify(mods));
    await page.locator(".nav-group button", { hasText: "Korvel" }).click();
    await page.locator("[data-screen=mods]").getByText("灯笼").first().waitFor();
    await page.screenshot({ path: join(kArtifacts, "ai-panel.png") });
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("stops waiting for a slow turn, and the next message goes out at once and is answered", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.getByLabel("打开 AI 助手").click();
    const panel = page.getByTestId("ai-panel");
    const say = async (text) => {
      await panel.getByLabel("消息").fill(text);
      await panel.getByLabel("消息").press("Enter");
    };
    // A first turn that ends gives the page its session, with the command's answer.
    const firstAnswer = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/ai_chat");
    await say(kStopFlow.hello);
    await firstAnswer;
    await panel.getByText("在。").waitFor({ timeout: 15_000 });

    const before = services.chats.length;
    await say(kStopFlow.slow);
    await panel.getByText("查到一半，").waitFor({ timeout: 15_000 });
    assert.equal(services.held.length, 1);
    await panel.getByRole("button", { name: "停止等待" }).click();
    await panel.getByText(/^已停止等待本次回复。/).waitFor();

    // The slow answer is still held: the next message must not wait behind it.
    await say(kStopFlow.after);
    await panel.getByText("好的，先聊别的。").waitFor({ timeout: 15_000 });
    const sent = services.chats.slice(before);
    assert.equal(sent.length, 3);
    const last = sent[2].messages;
    assert.equal(historyFault(last), null);
    assert.equal(last.at(-1).role, "user");
    assert.ok(last.at(-1).content.endsWith(kStopFlow.after), JSON.stringify(last.at(-1)));
    services.release();
    assert.deepEqual(failures, []);
    await page.close();
  });
});
