// The mods screen of a large library against the real program: a game whose mods folder holds generated mod
// folders of one small file each, indexed once, then the screen opened from the sidebar and loaded at its own
// address. The page's performance marks give the time from opening the screen to its first row, which the flow
// prints as a report; it asserts what is drawn, never how fast.
//
// KORVEL_FIRST_ROW_MODS sets the number of mods (300 unless set, which keeps the run cheap on a small machine;
// 5000 is the library the figure is about).
import assert from "node:assert/strict";
import { chmodSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  callCommand as call,
  launchBrowser,
  markFirstModRow,
  required,
  serveKorvel,
  tempRoot,
  waitLimit,
  writeModFolders,
  writeUnder as write,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kMods = Number(process.env.KORVEL_FIRST_ROW_MODS ?? 300);

const firstRowMark = (page) =>
  page.waitForFunction(() => performance.getEntriesByName("korvel:first-mod-row").length > 0, null, {
    timeout: waitLimit({ times: 4 }),
  });

describe("the mods screen of a large library", () => {
  let browser;
  let served;
  let temp;
  let url;
  let game;
  before(async () => {
    browser = await launchBrowser();
    temp = tempRoot("korvel-e2e-first-row-");
    served = serveKorvel(kKorvel, temp.root);
    url = await served.url;
    const folder = join(temp.root, "game");
    chmodSync(write(folder, "run.sh", "#!/bin/sh\n"), 0o755);
    game = await call(url, "add_user_game", {
      input: { name: "Large Quest", modStorageKey: "large", installDir: folder, executableHint: "run.sh" },
    });
    writeModFolders(game.modsDir, kMods);
    const started = performance.now();
    const listed = await call(url, "get_game_mods", { gameId: game.id });
    assert.equal(listed.length, kMods);
    console.log(`first index of ${kMods} new mod folders: ${Math.round(performance.now() - started)} ms`);
  });
  after(async () => {
    await browser?.close();
    await served?.stop();
    temp?.remove();
  });

  const openPage = async () => {
    const page = await browser.newPage({ viewport: { width: 1440, height: 880 } });
    const failures = [];
    page.on("pageerror", (error) => failures.push(String(error)));
    await page.addInitScript((id) => localStorage.setItem("korvel.selectedGameId", id), game.id);
    await page.addInitScript(markFirstModRow);
    return { page, failures };
  };

  it("reports the time from pressing the mods screen in the sidebar to its first row", async () => {
    const { page, failures } = await openPage();
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: waitLimit({ times: 2 }) });
    await page.locator(".sidebar .nav-item--mods").click();
    await firstRowMark(page);
    const ms = await page.evaluate(
      () => performance.measure("korvel:first-row", "korvel:mods-screen-opened", "korvel:first-mod-row").duration,
    );
    console.log(`mods screen opened from the sidebar → first row, ${kMods} mods: ${Math.round(ms)} ms`);
    await page.locator(".mod-row .mod-name", { hasText: /^Mod \d{4}$/ }).first().waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });

  it("reports the time from loading the mods screen's address to its first row", async () => {
    const { page, failures } = await openPage();
    // The run's token is taken on the first visit; the screen's address is then loaded afresh.
    await page.goto(url);
    await page.getByTestId("startup-overlay").waitFor({ state: "detached", timeout: waitLimit({ times: 2 }) });
    await page.goto(`${new URL(url).origin}/mods`);
    await firstRowMark(page);
    const ms = await page.evaluate(() => performance.getEntriesByName("korvel:first-mod-row")[0].startTime);
    console.log(`mods screen loaded → first row, ${kMods} mods: ${Math.round(ms)} ms`);
    await page.locator(".mod-row .mod-name", { hasText: /^Mod \d{4}$/ }).first().waitFor();
    assert.deepEqual(failures, []);
    await page.close();
  });
});
