// What the page flows need around the browser: the served program on a temp storage root, a plain static server
// for the browser preview, and Debian's Chromium driven by playwright-core (no browser is ever downloaded).
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

export const kChromium = process.env.KORVEL_CHROMIUM ?? "/usr/bin/chromium";
const kChromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it)`);
  return value;
}

// The limit of every wait of the page flows for an effect (an element, an event, a file, a command's answer), in
// milliseconds. It is read here alone, from KORVEL_E2E_WAIT_MS (30 s unless set). A flow that works never reaches
// it, so a loaded machine raises it (scripts/test does, running every suite at once) rather than failing a flow
// for being slow; the flows name no limit of their own.
export const kWaitMs = waitSetting(process.env.KORVEL_E2E_WAIT_MS);
function waitSetting(text) {
  if (text === undefined || text === "") return 30_000;
  const value = Number(text);
  if (!Number.isSafeInteger(value) || value <= 0)
    throw new Error(`KORVEL_E2E_WAIT_MS is a positive whole number of milliseconds, not "${text}"`);
  return value;
}

// The limit of a wait for something that by design takes at least floorMs (a time-out of the program's own), or
// that does times the work of an ordinary wait (the first row of a large library): the setting on top.
export function waitLimit({ floorMs = 0, times = 1 } = {}) {
  return floorMs + times * kWaitMs;
}

// Every page of the browser, whether from newPage or from a context of its own, waits up to the limit above.
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: kChromium, args: kChromiumFlags, headless: true });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(kWaitMs);
    return context;
  };
  return browser;
}

export function tempRoot(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Every outside service at a closed port on 127.0.0.1 (port 1 is privileged, so no flow's own server listens
// there): a flow that forgets its mock fails with a refused connection instead of reaching the internet. The same
// file as tests/support/test_home.cpp writes for the C++ tests.
export const kClosedEndpointKeys = [
  "desktopUpdate", "textTranslation", "nexusWeb", "nexusApi", "nexusGraphql", "nexusUsers", "thunderstore",
  "steamStore", "steamApi", "steamCommunity", "googleTranslate", "deepseekApi", "deepseekPlatform",
  "contentBackend", "resourceHub", "communityForum", "shareDrive",
];
export function closedEndpoints() {
  return Object.fromEntries(kClosedEndpointKeys.map((key) => [key, "https://127.0.0.1:1"]));
}

function servedEnv(root, extraEnv) {
  return {
    PATH: process.env.PATH,
    KORVEL_ENDPOINTS: join(root, "endpoints.json"),
    HOME: root,
    KORVEL_STORAGE_DIR: join(root, "storage"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_RUNTIME_DIR: join(root, "run"),
    LC_ALL: "C.UTF-8",
    KORVEL_TEST_DIALOGS: "1",
    ...extraEnv,
  };
}

// A second start of korvel beside the one serving from root, with the given arguments (an nxm link): it hands
// them to the first and ends. The served one must have found root's "run" folder (made mode 0700 before it
// started) to be found in turn.
export function secondStart(binary, root, ...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env: { ...servedEnv(root, {}), DISPLAY: "" }, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    child.on("exit", (code) => (code === 0 ? resolve(output) : reject(new Error(`the second start ended with ${code}: ${output}`))));
  });
}

// Starts `korvel --serve` and answers once it printed its address.
// The environment is built from nothing but what is listed here: no proxy variable reaches the program.
// extraEnv adds to or replaces variables of that environment (a PATH with stand-in programs, say); addresses
// replaces entries of the closed endpoints record (a stand-in for one service), an undefined value leaves one out.
export function serveKorvel(binary, root, extraEnv = {}, addresses = {}) {
  const endpoints = join(root, "endpoints.json");
  const record = { ...closedEndpoints(), ...addresses };
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  writeFileSync(endpoints, `${JSON.stringify(record, null, 2)}\n`);
  const child = spawn(binary, ["--serve"], { env: servedEnv(root, extraEnv), stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  const url = new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /korvel: serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z_-]+)/.exec(output);
      if (match) resolve(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`korvel --serve ended with ${code}: ${output}`)));
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGTERM");
    });
  return { url, stop, output: () => output };
}

// Calls a command the way the page does, with the run's token.
export async function callCommand(url, command, args) {
  const address = new URL(url);
  const answer = await fetch(`${address.origin}/ipc/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Korvel-Token": address.searchParams.get("token") },
    body: JSON.stringify(args),
  });
  const body = await answer.json();
  if (answer.status !== 200) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}

// Waits for an effect outside the page (a file, a saved order), up to the flows' limit.
export async function until(what, check, timeoutMs = kWaitMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Writes a file at a path below root, making its folders; answers the path.
export function writeUnder(root, relative, content) {
  const path = join(root, relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
  return path;
}

// A large library as a user's unpacked downloads leave it: count mod folders named "Mod 0000" on, each holding one
// small plugin under Data/, with no records yet.
export function writeModFolders(modsDir, count) {
  for (let index = 0; index < count; ++index) {
    const folder = join(modsDir, `Mod ${String(index).padStart(4, "0")}`, "Data");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `mod${index}.esp`), `mod ${index}`);
  }
}

// An init script (page.addInitScript) that marks in the page itself, on the clock that starts with the navigation,
// when the sidebar's mods item is pressed ("korvel:mods-screen-opened") and when the first mod row is in the
// document ("korvel:first-mod-row").
export function markFirstModRow() {
  document.addEventListener(
    "click",
    (event) => {
      if (event.target instanceof Element && event.target.closest(".nav-item--mods"))
        performance.mark("korvel:mods-screen-opened");
    },
    { capture: true },
  );
  const observer = new MutationObserver(() => {
    if (document.querySelector(".mod-row")) {
      performance.mark("korvel:first-mod-row");
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

// Queues the answer of the next file dialog the page opens (a path, a list of paths, or null for a cancel).
export async function answerDialog(pageUrl, answer) {
  const url = new URL(pageUrl);
  const reply = await fetch(`${url.origin}/ipc-test/dialog-answer`, {
    method: "POST",
    headers: { "X-Korvel-Token": url.searchParams.get("token"), "Content-Type": "application/json" },
    body: JSON.stringify(answer),
  });
  if (!reply.ok) throw new Error(`dialog answer refused: ${reply.status} ${await reply.text()}`);
}

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".jpg": "image/jpeg" };

// A plain static server of the built page with the history fallback: no bridge object, as in a browser.
export function serveStatic(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(folder, path);
    if (!file.startsWith(folder) || !existsSync(file) || statSync(file).isDirectory()) file = join(folder, "index.html");
    response.writeHead(200, { "Content-Type": kTypes[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  const url = new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
  return { url, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

// A stand-in for the maker's content backend on 127.0.0.1: answers the given paths with JSON, everything else
// with 404, and allows the page's cross-origin requests (which carry a JSON content type, hence a preflight).
export function serveContentBackend(routes) {
  const requests = [];
  const server = createServer((request, response) => {
    const headers = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Content-Type",
      "Access-Control-Allow-Methods": "GET",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, headers);
      return response.end();
    }
    requests.push(request.url);
    const body = routes[request.url];
    if (body === undefined) {
      response.writeHead(404, headers);
      return response.end();
    }
    response.writeHead(200, { ...headers, "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  });
  const url = new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`)),
  );
  return { url, requests, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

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
export function writeZip(path, entries) {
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
