// The desktop update end to end against the real program, `korvel --serve`: an HTTPS stand-in for the update
// service (a throwaway certificate, named as the endpoints file's `caFile`) offers a release whose installer is
// signed with a key pair made for this run; the test build takes the public key from its environment. A stand-in
// `wine` on a temp PATH records how the installer was started, and the served program ends once it has.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { generateKeyPairSync, sign } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closedEndpoints, launchBrowser, required, serveKorvel, tempRoot, until, writeUnder } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");
const kVersion = "9.9.0";

// A certificate for 127.0.0.1 that only this run trusts.
function throwawayCertificate(folder) {
  const key = join(folder, "tls-key.pem");
  const cert = join(folder, "tls-cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  return { key: readFileSync(key), cert: readFileSync(cert), certPath: cert };
}

// The installer's second half waits for release(), so that the page is seen part-way through the download.
function serveUpdates(tls, installer, signature) {
  const requests = [];
  let release;
  const halfway = new Promise((resolve) => (release = resolve));
  const server = createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    const path = new URL(request.url, "https://127.0.0.1").pathname;
    requests.push(request.url);
    if (path.startsWith("/releases/windows/x86_64/")) {
      response.writeHead(200, { "Content-Type": "application/json" });
      return response.end(JSON.stringify({
        version: kVersion,
        url: `${origin()}/files/korvel-setup.exe`,
        notes: "更快的导入。",
        pub_date: "2026-12-01T08:00:00Z",
        file_size: installer.length,
      }));
    }
    if (path === "/files/korvel-setup.exe") {
      const half = installer.length / 2;
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": installer.length });
      response.write(installer.subarray(0, half));
      return void halfway.then(() => response.end(installer.subarray(half)));
    }
    if (path === "/files/korvel-setup.exe.sig") {
      response.writeHead(200, { "Content-Type": "text/plain" });
      return response.end(signature);
    }
    response.writeHead(404);
    response.end();
  });
  const origin = () => `https://127.0.0.1:${server.address().port}`;
  const url = new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(origin())));
  return { url, requests, release, stop: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe("the desktop update served by korvel --serve", () => {
  let temp;
  let updates;
  let served;
  let browser;
  let record;
  before(async () => {
    temp = tempRoot("korvel-e2e-update-");
    const tls = throwawayCertificate(temp.root);
    const keys = generateKeyPairSync("ed25519");
    // The raw 32 bytes of the public key end its SubjectPublicKeyInfo.
    const publicKey = keys.publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");
    const installer = Buffer.alloc(2 * 1024 * 1024, 0x5a);
    const signature = sign(null, installer, keys.privateKey).toString("base64");
    updates = serveUpdates(tls, installer, signature);
    const origin = await updates.url;

    const bin = join(temp.root, "bin");
    mkdirSync(bin, { recursive: true });
    record = join(temp.root, "wine-record");
    chmodSync(writeUnder(bin, "wine", '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$FAKE_WINE_RECORD.part"\nmv "$FAKE_WINE_RECORD.part" "$FAKE_WINE_RECORD"\n'), 0o755);
    const endpoints = join(temp.root, "update-endpoints.json");
    writeFileSync(endpoints, JSON.stringify({ ...closedEndpoints(), desktopUpdate: `${origin}/releases`, caFile: tls.certPath }));
    served = serveKorvel(kKorvel, temp.root, {
      KORVEL_ENDPOINTS: endpoints,
      KORVEL_TEST_UPDATE_PUBLIC_KEY: publicKey,
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_WINE_RECORD: record,
    });
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    await updates?.stop();
    temp?.remove();
  });

  it("offers the new version, downloads and checks the installer, starts it and ends", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    // The first check waits 15 s after start; the page's clock is moved on instead of waiting.
    await page.clock.install();
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached" });
    await page.clock.fastForward(16_000);

    const offer = page.getByRole("button", { name: `发现新版本 V${kVersion}` });
    await offer.waitFor();
    assert.equal(await page.locator(".app-footer__version").innerText(), `V2.7.0 · 可更新至 V${kVersion}`);
    await offer.click();
    const dialog = page.getByTestId("update-dialog");
    await dialog.getByText("更快的导入。").waitFor();

    // The answer of the install is held until the page has been seen installing: the program ends right after
    // the installer starts, and the page would take its missing answer for a failure in the same render.
    let answer;
    const answered = new Promise((resolve) => (answer = resolve));
    await page.route("**/ipc/download_and_install_desktop_update", async (route) => {
      const response = await route.fetch().catch(() => null);
      await answered;
      await (response ? route.fulfill({ response }) : route.abort());
    });
    await dialog.getByRole("button", { name: "下载并安装" }).click();
    const progress = dialog.getByTestId("update-progress");
    await progress.getByText(/^[1-9]\d?%$/).waitFor();
    assert.match(await progress.innerText(), /^正在下载更新\.\.\.\s+\d+%$/);
    await dialog.getByRole("button", { name: "下载中..." }).waitFor();
    updates.release();
    await dialog.getByRole("button", { name: "安装中..." }).waitFor();
    assert.match(await progress.innerText(), /^正在启动安装程序\.\.\.\s+100%$/);
    await page.screenshot({ path: join(kArtifacts, "desktop-update.png") });
    await until("the installer's start", () => existsSync(record));
    assert.deepEqual(readFileSync(record, "utf8").trimEnd().split("\n").slice(1), ["/S", "/R", "/UPDATE", "/ARGS"]);
    assert.match(readFileSync(record, "utf8"), new RegExp(`^.*mod-manager-update-\\d+-${kVersion.replaceAll(".", "\\.")}\\.exe\\n`));
    await until("the served program's end", async () => {
      try {
        await fetch(url);
        return false;
      } catch {
        return true;
      }
    });
    answer();
    assert.deepEqual(updates.requests.filter((request) => request.startsWith("/files/")), [
      "/files/korvel-setup.exe",
      "/files/korvel-setup.exe.sig",
    ]);
    await page.close();
  });
});
