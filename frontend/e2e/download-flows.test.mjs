// Downloads that become mods, against the real program: a file server on 127.0.0.1 hands out a ZIP (a folder
// mod), a plain file (a file mod) and a picture; `download_mod_and_import` answers once each is in the game's store.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand as call, required, serveKorvel, tempRoot, writeZip } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kPng = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);

function serveFiles(files) {
  const server = createServer((request, response) => {
    const file = files[new URL(request.url, "http://127.0.0.1").pathname];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": file.type, "Content-Length": file.bytes.length });
    response.end(request.method === "HEAD" ? undefined : file.bytes);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

describe("downloads served by korvel --serve", () => {
  let served;
  let files;
  let temp;
  let base;
  before(async () => {
    temp = tempRoot("korvel-e2e-download-");
    const zip = readFileSync(writeZip(join(temp.root, "src/Lantern.zip"), { "Lantern/mods/lantern.txt": "a lantern" }));
    files = await serveFiles({
      "/files/Lantern.zip": { type: "application/zip", bytes: zip },
      "/files/Torch.pak": { type: "application/octet-stream", bytes: Buffer.from("torch bytes") },
      "/img/cover.png": { type: "image/png", bytes: kPng },
    });
    base = `http://127.0.0.1:${files.address().port}`;
    // The file server stands for a configured service: a picture a page names anywhere else must be public.
    served = serveKorvel(kKorvel, temp.root, {}, { resourceHub: base });
    await call(await served.url, "add_user_game", { input: { name: "Temp Quest", modStorageKey: "temp" } });
  });
  after(async () => {
    await served?.stop();
    files?.close();
    temp?.remove();
  });

  it("downloads a folder mod and a file mod and lists both", async () => {
    const url = await served.url;
    const folder = await call(url, "download_mod_and_import", {
      url: `${base}/files/Lantern.zip`,
      gameId: "temp",
      metadata: { name: "网页灯笼", description: "A lantern for every road.", imageUrl: `${base}/img/cover.png` },
      taskId: " dl-lantern ",
    });
    assert.equal(folder, "dl-lantern");
    const file = await call(url, "download_mod_and_import", { url: `${base}/files/Torch.pak`, gameId: "temp" });
    assert.match(file, /^dl-\d+$/);

    const mods = await call(url, "get_game_mods", { gameId: "temp" });
    const lantern = mods.find((mod) => mod.fileName === "Lantern");
    assert.equal(lantern?.name, "网页灯笼");
    assert.equal(lantern?.description, "A lantern for every road.");
    assert.ok(mods.some((mod) => mod.fileName === "Torch.pak"), JSON.stringify(mods));
    const cover = join(temp.root, "storage/mods/Temp Quest/Lantern/.mod-manager-assets/web-preview/cover.png");
    assert.deepEqual(readFileSync(cover), kPng);
  });
});
