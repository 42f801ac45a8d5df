// The page's two speed figures against the real program, each printed beside its goal: how long after a cold
// navigation the served page is usable (the start-up overlay gone and the home screen's figures drawn), and how long
// after pressing the mods screen in the sidebar its first row of a large library is in the document. Every round
// opens a browser context of its own, so no script, style sheet or answer comes from a cache; the figure is the
// median of the rounds. Run by scripts/bench against the release build; it checks what is drawn, never how fast.
//
// KORVEL_BIN names the program. KORVEL_PAGE_BENCH_MODS sets the library's size (5,000 unless set),
// KORVEL_PAGE_BENCH_ROUNDS the rounds (7 unless set).
import assert from "node:assert/strict";
import { chmodSync } from "node:fs";
import { availableParallelism, loadavg } from "node:os";
import { join } from "node:path";
import {
  callCommand as call,
  launchBrowser,
  markFirstModRow,
  required,
  serveContentBackend,
  serveKorvel,
  tempRoot,
  waitLimit,
  writeModFolders,
  writeUnder as write,
} from "./harness.mjs";

const kKorvel = required("KORVEL_BIN");
const kMods = Number(process.env.KORVEL_PAGE_BENCH_MODS ?? 5000);
const kRounds = Number(process.env.KORVEL_PAGE_BENCH_ROUNDS ?? 7);
const kGoalMs = { usable: 1000, firstRow: 1000 };

// A mark in the page itself, on the clock that starts with the navigation, when the page became usable: no
// start-up overlay, and the home screen's mod figure reads the library's count.
function markUsable(modCount) {
  const shown = new Intl.NumberFormat("en-US").format(modCount);
  const usable = () =>
    document.querySelector("[data-testid=startup-overlay]") === null &&
    document.querySelector("[data-testid=home-figures] [data-figure=mods] .home-figure__value")?.textContent === shown;
  const observer = new MutationObserver(() => {
    if (!usable()) return;
    performance.mark("korvel:usable");
    observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const waitForMark = (page, name) =>
  page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, name, { timeout: waitLimit({ times: 4 }) });

// One cold round: a new context, the run's address, the page usable, then the mods screen pressed.
async function round(browser, url, game, backendUrl) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 880 } });
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(String(error)));
  await page.addInitScript(
    ({ id, backend }) => {
      localStorage.setItem("korvel.selectedGameId", id);
      localStorage.setItem("korvel.backendBaseUrl", backend);
    },
    { id: game.id, backend: backendUrl },
  );
  await page.addInitScript(markUsable, kMods);
  await page.addInitScript(markFirstModRow);
  await page.goto(url);
  await waitForMark(page, "korvel:usable");
  const usableMs = await page.evaluate(() => performance.getEntriesByName("korvel:usable")[0].startTime);
  // The scripts asked for before the page was usable (the other screens' chunks are fetched after).
  const script = await page.evaluate((usable) =>
    performance
      .getEntriesByType("resource")
      .filter((entry) => entry.name.endsWith(".js") && entry.startTime < usable)
      .reduce((sum, entry) => sum + entry.decodedBodySize, 0),
  usableMs);
  await page.locator(".sidebar .nav-item--mods").click();
  await waitForMark(page, "korvel:first-mod-row");
  const firstRowMs = await page.evaluate(
    () => performance.measure("korvel:first-row", "korvel:mods-screen-opened", "korvel:first-mod-row").duration,
  );
  await page.locator(".mod-row .mod-name", { hasText: /^Mod \d{4}$/ }).first().waitFor();
  assert.deepEqual(failures, []);
  await context.close();
  return { usableMs, firstRowMs, script };
}

const temp = tempRoot("korvel-page-bench-");
const served = serveKorvel(kKorvel, temp.root);
const backend = serveContentBackend({
  "/api/v1/desktop-content/home": {
    announcements: [{ id: 1, active: true, sort_order: 1, display_size: "large", title: "本周精选", subtitle: "整合包与新作" }],
    quick_links: [],
  },
});
let browser;
try {
  const url = await served.url;
  const folder = join(temp.root, "game");
  chmodSync(write(folder, "run.sh", "#!/bin/sh\n"), 0o755);
  const game = await call(url, "add_user_game", {
    input: { name: "Large Quest", modStorageKey: "large", installDir: folder, executableHint: "run.sh" },
  });
  writeModFolders(game.modsDir, kMods);
  assert.equal((await call(url, "get_game_mods", { gameId: game.id })).length, kMods);
  browser = await launchBrowser();
  const backendUrl = await backend.url;
  // One round that is not counted, so that the program's own first answers are not in the figures.
  await round(browser, url, game, backendUrl);
  const rounds = [];
  for (let index = 0; index < kRounds; ++index) rounds.push(await round(browser, url, game, backendUrl));
  const report = (label, values, goal) => {
    const ms = Math.round(median(values));
    console.log(`${label}: ${ms} ms (goal ≤ ${goal} ms; rounds ${values.map(Math.round).join(", ")})`);
  };
  const load = loadavg().map((value) => value.toFixed(1)).join(" ");
  console.log(`page figures, headless Chromium, ${kMods} mods, median of ${kRounds} cold rounds (${availableParallelism()} cores, load ${load})`);
  report("page usable after navigation", rounds.map((entry) => entry.usableMs), kGoalMs.usable);
  report(`mods screen pressed → first row, ${kMods} mods`, rounds.map((entry) => entry.firstRowMs), kGoalMs.firstRow);
  console.log(`script loaded before usable: ${Math.round(rounds[0].script / 1024)} KB`);
} finally {
  await browser?.close();
  await served.stop();
  await backend.stop();
  temp.remove();
}
