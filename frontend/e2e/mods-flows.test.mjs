// The mods screen against the real program: a game with a temp install folder and a start script, mods imported
// through the real commands, and their files appearing in and leaving the game folder as the switches are used.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCommand as call, launchBrowser, required, serveKorvel, tempRoot, until } from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kArtifacts = required("KORVEL_E2E_ARTIFACTS");

function write(root, relative, text) {
  const path = join(root, relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  return path;
}

const rowNames = (page) => page.locator(".mod-row .mod-name").allInnerTexts();
const row = (page, name) => page.locator(".mod-row", { has: page.locator(".mod-name", { hasText: name }) });

describe("the mods screen served by korvel --serve", () => {
  let browser;
  let served;
  let temp;
  let game;
  let gameId;
  before(async () => {
    mkdirSync(kArtifacts, { recursive: true });
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-mods-");
    game = join(temp.root, "game");
    chmodSync(write(temp.root, "game/run.sh", "#!/bin/sh\n"), 0o755);
    write(temp.root, "game/Data/base.txt", "the game's own");
    for (const name of ["Boots", "Hats", "Capes"]) write(temp.root, `src/${name}/Data/${name.toLowerCase()}.esp`, name);
    served = serveKorvel(kKorvel, temp.root);
    const url = await served.url;
    const added = await call(url, "add_user_game", {
      input: { name: "Temp Quest", modStorageKey: "temp", installDir: game, executableHint: "run.sh" },
    });
    gameId = added.id;
    for (const name of ["Boots", "Hats", "Capes"]) {
      await call(url, "import_mod", { gameId, sourcePath: join(temp.root, "src", name) });
    }
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  it("switches mods into and out of the game folder and keeps a dragged order over a reload", async () => {
    const url = await served.url;
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), gameId);
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await page.goto(`${new URL(url).origin}/mods`);
    await page.locator("[data-screen=mods]").getByText("Temp Quest").first().waitFor();
    await row(page, "Capes").waitFor();
    assert.deepEqual(await rowNames(page), ["Boots", "Hats", "Capes"]);

    await row(page, "Boots").getByRole("switch").click();
    await row(page, "Hats").getByRole("switch").click();
    await until("the two mods' files in the game folder", () =>
      existsSync(join(game, "Data/boots.esp")) && existsSync(join(game, "Data/hats.esp")),
    );
    await row(page, "Hats").getByRole("switch", { name: "已启用" }).waitFor();
    await row(page, "Boots").getByRole("switch", { name: "已启用" }).waitFor();
    assert.equal(existsSync(join(game, "Data/capes.esp")), false);

    await row(page, "Boots").getByRole("switch").click();
    await until("the switched-off mod's file gone", () => !existsSync(join(game, "Data/boots.esp")));
    await row(page, "Boots").getByRole("switch", { name: "已禁用" }).waitFor();
    assert.equal(existsSync(join(game, "Data/hats.esp")), true);
    assert.equal(existsSync(join(game, "Data/base.txt")), true);

    // Capes to the top: the press has to travel past the 6 px before it counts as a drag.
    const from = await row(page, "Capes").boundingBox();
    const to = await row(page, "Boots").boundingBox();
    await page.mouse.move(from.x + 200, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 200, from.y + from.height / 2 - 10, { steps: 3 });
    await page.mouse.move(to.x + 200, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    assert.deepEqual(await rowNames(page), ["Capes", "Boots", "Hats"]);
    await until("the saved order", async () => {
      const mods = await call(url, "get_game_mods", { gameId });
      return mods.map((mod) => mod.fileName).join(",") === "Capes,Boots,Hats";
    });

    await page.reload();
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: 15_000 });
    await row(page, "Capes").waitFor();
    assert.deepEqual(await rowNames(page), ["Capes", "Boots", "Hats"]);
    await row(page, "Hats").getByRole("switch", { name: "已启用" }).waitFor();
    await page.screenshot({ path: join(kArtifacts, "served-mods.png") });
    assert.deepEqual(failures, []);
    await page.close();
  });
});
