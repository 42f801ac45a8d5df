// The assistant and the online catalogue of the real program, `korvel --serve`, with every outside service they
// reach stood in for on 127.0.0.1: the chat service streams its answer, the Thunderstore list and the Nexus GraphQL
// count answer from fixtures.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand, closedEndpoints, kWaitMs, required, serveKorvel, tempRoot } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kKey = "sk-served-0123456789";

const kPackages = [
  {
    name: "BiggerBazaar",
    owner: "ann",
    date_updated: "2024-03-01T00:00:00Z",
    rating_score: 9,
    categories: ["Items"],
    versions: [
      {
        version_number: "1.2.0",
        full_name: "ann-BiggerBazaar-1.2.0",
        downloads: 500,
        file_size: 2048,
        description: "More shops",
        icon: "https://cdn.example/icon.png",
        download_url: "https://cdn.example/ann-BiggerBazaar-1.2.0.zip",
        is_active: true,
        date_created: "2024-03-01T00:00:00Z",
      },
    ],
  },
];

// The first back-end event of this name from the run's event stream, once `start` has been called.
async function firstEvent(url, name, start) {
  const address = new URL(url);
  const controller = new AbortController();
  const stream = await fetch(`${address.origin}/ipc-events?token=${address.searchParams.get("token")}`, {
    signal: controller.signal,
  });
  const reader = stream.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  await start();
  const timer = setTimeout(() => controller.abort(), kWaitMs);
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) throw new Error(`the event stream ended before ${name}`);
      text += decoder.decode(value, { stream: true });
      for (let end = text.indexOf("\n\n"); end >= 0; end = text.indexOf("\n\n")) {
        const frame = text.slice(0, end).split("\n");
        text = text.slice(end + 2);
        if (frame.includes(`event: ${name}`)) {
          return JSON.parse(frame.filter((line) => line.startsWith("data: ")).map((line) => line.slice(6)).join("\n"));
        }
      }
    }
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
}

function sse(payload) {
  return `data: ${JSON.stringify(payload)}\n\n`;
}

// One server for the three services; each request is logged with its headers and body.
function serveServices() {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (request.method === "POST" && request.url === "/beta/chat/completions") {
        if (request.headers.authorization !== `Bearer ${kKey}`) {
          response.writeHead(401, { "Content-Type": "application/json" });
          return response.end(JSON.stringify({ error: { message: "Authentication Fails" } }));
        }
        response.writeHead(200, { "Content-Type": "text/event-stream" });
        response.write(sse({ choices: [{ index: 0, delta: { content: "你好，" } }] }));
        response.write(sse({ choices: [{ index: 0, delta: { content: "我在。" } }] }));
        response.write(sse({ choices: [], usage: { prompt_tokens: 12, completion_tokens: 4, prompt_cache_hit_tokens: 0 } }));
        return response.end("data: [DONE]\n\n");
      }
      if (request.method === "GET" && request.url === "/models") {
        if (request.headers.authorization !== `Bearer ${kKey}`) {
          response.writeHead(401, { "Content-Type": "application/json" });
          return response.end(JSON.stringify({ error: { message: "Authentication Fails" } }));
        }
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({ object: "list", data: [{ id: "deepseek-flash" }, { object: "model" }, { id: "deepseek-pro" }] }));
      }
      if (request.method === "GET" && request.url === "/c/riskofrain2/api/v1/package/") {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify(kPackages));
      }
      if (request.method === "POST" && request.url === "/graphql") {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({ data: { mods: { totalCount: 12 } } }));
      }
      response.writeHead(404);
      response.end();
    });
  });
  const url = new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
  return { url, requests, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe("online services served by korvel --serve", () => {
  let served;
  let temp;
  let services;
  before(async () => {
    temp = tempRoot("korvel-e2e-online-");
    services = serveServices();
    const origin = await services.url;
    const endpoints = join(temp.root, "online-endpoints.json");
    writeFileSync(
      endpoints,
      JSON.stringify({ ...closedEndpoints(), deepseekApi: origin, thunderstore: origin, nexusGraphql: origin }),
    );
    served = serveKorvel(kKorvel, temp.root, { KORVEL_ENDPOINTS: endpoints });
  });
  after(async () => {
    await served?.stop();
    await services?.stop();
    temp.remove();
  });

  it("saves the assistant's key, shows its hint, and answers a chat turn from the streamed reply", async () => {
    const url = await served.url;
    const saved = await callCommand(url, "ai_save_config", { input: { enabled: true, model: "deepseek-flash", apiKey: kKey } });
    assert.deepEqual(saved, { enabled: true, model: "deepseek-flash", hasApiKey: true, apiKeyHint: "…6789" });
    assert.deepEqual(await callCommand(url, "ai_get_config", {}), saved);

    const session = await callCommand(url, "ai_chat", { sessionId: "served-1", message: "在吗" });
    assert.equal(session, "served-1");
    const chats = services.requests.filter((request) => request.url === "/beta/chat/completions");
    assert.equal(chats.length, 1);
    assert.equal(chats[0].headers.authorization, `Bearer ${kKey}`);
    assert.equal(chats[0].headers["user-agent"], undefined);
    const body = JSON.parse(chats[0].body);
    assert.deepEqual(Object.keys(body), ["messages", "model", "stream", "stream_options", "tools"]);
    assert.deepEqual(body.messages.at(-1), { role: "user", content: "在吗" });
    assert.equal(body.tools.length, 7);
  });

  it("tests the assistant's connection with the stored key or a given one", async () => {
    const url = await served.url;
    await callCommand(url, "ai_save_config", { input: { enabled: false, model: "deepseek-flash", apiKey: kKey } });
    assert.equal(
      await callCommand(url, "ai_test_connection", { apiKeyOverride: "   " }),
      "连接成功，可用模型：deepseek-flash, deepseek-pro",
    );
    await assert.rejects(
      callCommand(url, "ai_test_connection", { apiKeyOverride: " sk-other " }),
      /API Key 无效（401）：请确认复制的是完整的 sk- 开头的字符串。/,
    );
    const tests = services.requests.filter((request) => request.url === "/models");
    assert.deepEqual(
      tests.map((request) => request.headers.authorization),
      [`Bearer ${kKey}`, "Bearer sk-other"],
    );
  });

  it("pages a Thunderstore community and resolves a game's Nexus domain", async () => {
    const url = await served.url;
    const page = await callCommand(url, "fetch_catalog_page", {
      source: "thunderstore",
      gameDomain: "riskofrain2",
      keyword: "bazaar",
    });
    assert.equal(page.total, 1);
    assert.equal(page.engine, "thunderstore");
    assert.equal(page.hasMore, false);
    assert.equal(page.mods.length, 1);
    assert.equal(page.mods[0].name, "BiggerBazaar");
    assert.equal(page.mods[0].downloads, 500);

    const game = await callCommand(url, "resolve_nexus_domain", { name: "赛博朋克 2077" });
    assert.deepEqual(game, { domain: "cyberpunk2077", name: "赛博朋克 2077", mods: 12 });
    const counted = services.requests.filter((request) => request.url === "/graphql");
    assert.equal(counted.length, 1);
    assert.match(JSON.parse(counted[0].body).query, /gameDomainName:\[\{value:"cyberpunk2077"\}\]/);
  });

  it("takes an nxm link apart and resolves a catalogue card in the background", async () => {
    const url = await served.url;
    assert.deepEqual(await callCommand(url, "parse_nxm_url", { url: " nxm://skyrim/mods/12/files/34?key=k&expires=9 " }), {
      gameDomain: "skyrim",
      modId: "12",
      fileId: "34",
      userKey: "k",
    });
    await assert.rejects(callCommand(url, "parse_nxm_url", { url: "NXM://skyrim/mods/12" }), /不是有效的 NXM 链接/);

    const clicked = await firstEvent(url, "browse-download-clicked", async () => {
      const answer = await callCommand(url, "retry_card_download", {
        request: { source: "thunderstore", domain: "riskofrain2", modId: "ann/BiggerBazaar" },
      });
      assert.equal(answer, null);
    });
    assert.deepEqual(clicked, {
      url: "https://cdn.example/ann-BiggerBazaar-1.2.0.zip",
      name: null,
      description: null,
      imageUrl: null,
      pageUrl: null,
    });

    const refused = await firstEvent(url, "browse-card-error", () =>
      callCommand(url, "retry_card_download", { request: ["nexus", "skyrim", "7"] }),
    );
    assert.equal(refused.kind, "no-key");
    assert.deepEqual(refused.request, {
      source: "nexus", domain: "skyrim", modId: "7", fileId: null, name: null, description: null, imageUrl: null, pageUrl: null,
    });
    await assert.rejects(callCommand(url, "retry_card_download", { request: ["nexus", "skyrim"] }), /invalid length 2/);
  });
});
