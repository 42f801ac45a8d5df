// The game box page in headless Chromium against the mock catalogue service. The page is
// served from its source folder on 127.0.0.1; every request to any other host is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MockCatalogue, makeGame } from './mock_catalogue.mjs';
import { startHarness } from './harness.mjs';

// Screenshots go to the build tree (CTest names the folder), never beside the sources.
const shotDir = process.env.GAMEBOX_SCREENSHOT_DIR;
if (!shotDir) throw new Error('GAMEBOX_SCREENSHOT_DIR must name a folder of the build tree for the screenshot');

let harness, mock;

before(async () => {
  mock = new MockCatalogue();
  await mock.listen();
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
  await mock?.close();
});

async function openPage(settings = {}) {
  const context = await harness.newContext({ base: mock.origin, siteUrl: `${mock.origin}/site`, qrBase: `${mock.origin}/qr`,
    requestTimeout: 4000, ...settings });
  const page = await context.newPage();
  await page.goto(`${harness.origin}/index.html`);
  return { context, page };
}

// Once the page is bound, every status message and every write of the catalogue cache is
// noted, so that tests wait for the event itself instead of polling for it.
async function booted(page) {
  await page.waitForFunction(() => window.commonBound === true && window.state.data, null, { timeout: 20000 });
  await page.evaluate(() => {
    // Every status message, so that a test does not race the three seconds it stays up.
    window.__flashes = [];
    const flash = window.flashStatus;
    window.flashStatus = (name, meta) => { window.__flashes.push([name, meta]); flash(name, meta); };
    const write = window.idbSet;
    window.idbSet = async (key, value) => {
      await write(key, value);
      if (key === 'games_v2') window.__cached = value.games.length;
    };
  });
}
async function waitForCache(page, count) {
  await page.waitForFunction((n) => window.__cached === n && !state.syncing, count, { timeout: 60000 });
  assert.equal(await page.evaluate(() => idbGet('games_v2').then((r) => r.games.length)), count);
}
async function statusIs(page, name, meta) {
  await page.waitForFunction(([n, m]) => window.__flashes.some(([fn, fm]) => fn === n && (m === null || fm === m)),
    [name, meta], { timeout: 30000 });
}
const knobs = (k) => fetch(`${mock.origin}/__knobs`, { method: 'POST', body: JSON.stringify(k) });
const mutate = (m) => fetch(`${mock.origin}/__mutate`, { method: 'POST', body: JSON.stringify(m) });

test('cold start without the service runs on the built-in data', async () => {
  await knobs({ failAll: true });
  const { context, page } = await openPage();
  try {
    await page.waitForFunction(() => window.state.data && window.state.data.remote === false, null, { timeout: 20000 });
    await booted(page);
    assert.equal(await page.locator('#nav .nav-item').count(), 9);
    assert.equal(await page.locator('#nav .nav-badge.hot').textContent(), '热');
    await page.click('#nav .nav-item[data-cat="pc"]');
    assert.equal(await page.textContent('#gridTitle'), '电脑游戏 · 5 款');
    assert.equal(await page.locator('#gameGrid .card').count(), 5);
    await page.click('#nav .nav-item[data-cat="mod"]');
    assert.equal(await page.textContent('#gridTitle'), 'MOD整合 · 0 款');
    assert.equal(await page.isVisible('#emptyState'), true);
  } finally {
    await knobs({});
    await context.close();
  }
});

test('first start synchronises the whole catalogue; a warm start opens from the cache', async () => {
  mock.log = [];
  const { context, page } = await openPage();
  try {
    await booted(page);
    assert.equal(await page.evaluate(() => state.data.remote), true);
    await waitForCache(page, 10700);
    assert.ok(mock.log.some((l) => l.includes('page=107&page_size=100')));
    assert.deepEqual(await page.locator('#nav .nav-item').evaluateAll((els) => els.map((e) => e.dataset.cat)),
      ['all', 'fav', 'pcgames', 'trainers-saves', 'mods', 'wish']);

    mock.log = [];
    await page.reload();
    await booted(page);
    assert.equal(await page.evaluate(() => state.data.games.length), 10700);
    await page.waitForFunction(() => !state.syncing);
    assert.equal(mock.log.filter((l) => /page=(\d+)&page_size=100$/.test(l) && Number(/page=(\d+)/.exec(l)[1]) > 5).length, 0);

    // A record stamped in the future must not count as fresh.
    await page.evaluate(async () => {
      const r = await idbGet('games_v2');
      r.time = Date.now() + 86400000;
      await idbSet('games_v2', r);
      await backgroundSync();
    });
    assert.ok(mock.log.some((l) => l.includes('page=107&page_size=100')));
  } finally {
    await context.close();
  }
});

test('a full pass keeps entries that only moved between pages', async () => {
  // While the pass reads page 2 the service drops its five newest entries (already read on
  // page 1, so they stay until the next pass) and one old entry that the page never held.
  // The shift moves five entries from page 2 onto page 1, which the pass has read already:
  // they are missing from the pass, but the service still lists them, so they stay.
  await knobs({ mutateAfterGamesRequests: { count: 7, removeTop: 5, remove: [5000] } });
  const before = mock.games.slice();
  const { context, page } = await openPage();
  try {
    await booted(page);
    await waitForCache(page, 10699);
    const ids = new Set(await page.evaluate(() => state.data.games.map((g) => g.id)));
    assert.equal(ids.has(5000), false);
    for (const g of before) if (g.id !== 5000) assert.equal(ids.has(g.id), true, `id ${g.id} kept`);
    assert.equal(await page.evaluate(() => window.__flashes.some(([n]) => n === '数据已同步')), false);
  } finally {
    await knobs({});
    mock.games = before;
    await context.close();
  }
});

test('the probe finds a new entry, the bell shows it, and the running pass keeps it', async () => {
  // The entry appears once the pass has read its page 1 (the sixth games request, after the
  // first load's five); a slow page keeps the pass running while the probe merges it.
  const fresh = makeGame(20001, Date.now(), { title: '今日新游戏' });
  await knobs({ slowPages: { 60: 1500 }, mutateAfterGamesRequests: { count: 8, add: [fresh] } });
  const { context, page } = await openPage({ probeDelay: 300 });
  try {
    await booted(page);
    await statusIs(page, '发现新内容', '新增 1 款，已自动同步');
    // The pass that was running when the probe merged must keep the new entry.
    await page.waitForFunction(() => window.__cached > 0 && !state.syncing, null, { timeout: 60000 });
    assert.equal(await page.evaluate(() => idbGet('games_v2').then((r) => r.games.some((g) => g.id === 20001))), true);
    assert.equal(await page.evaluate(() => state.data.games[0].id), 20001);
    // The day's new entry lit the bell and, with the push on, popped the dialog up by itself.
    await page.waitForSelector('#pushModal:not([hidden]) .push-cat', { timeout: 30000 });
    assert.match(await page.textContent('#pushSub'), / · 共 1 款更新，分布在 1 个分类，点击分类查看$/);
    assert.equal(await page.textContent('#pushList .push-cat b'), 'MOD整合');
    await page.click('#pushList .push-cat');
    assert.equal(await page.textContent('#pushList .push-item b'), '今日新游戏');
    assert.equal(await page.textContent('#pushList .push-badge'), 'NEW');
    await page.click('#pushList .push-item', { button: 'right' });
    await statusIs(page, '推送已更新', '「今日新游戏」已从今日推送移除');
    assert.equal(await page.isHidden('#pushModal'), true);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('zub_push_hidden'))), ['20001']);
  } finally {
    await knobs({});
    mock.games = mock.games.filter((g) => g.id !== 20001);
    await context.close();
  }
});

test('search, favourites, the download dialog and the wish wall', async () => {
  const { context, page } = await openPage();
  try {
    await booted(page);
    await page.fill('#searchInput', '测试游戏 1070');
    await page.waitForFunction(() => document.querySelector('#gridTitle').textContent === '搜索「测试游戏 1070」 · 2 款');
    assert.equal(await page.locator('#gameGrid .card').count(), 2);
    assert.equal(await page.isHidden('#chips'), true);

    await page.click('#nav .nav-item[data-cat="pcgames"]');
    assert.equal(await page.inputValue('#searchInput'), '');
    assert.match(await page.textContent('#gridTitle'), /^电脑游戏 · /);
    const first = page.locator('#gameGrid .card').first();
    const id = await first.getAttribute('data-id');
    await first.locator('.fav-btn').click();
    await statusIs(page, '已加入收藏库', null);
    assert.equal(await page.textContent('#favBadge'), '1');
    assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('zub_favs')))).map((f) => String(f.id)), [id]);
    await page.click('#nav .nav-item[data-cat="fav"]');
    assert.equal(await page.locator('#gameGrid .card').count(), 1);
    await page.click('#nav .nav-item[data-cat="pcgames"]');

    // The service changed this game's links after the page loaded: the dialog redraws.
    const withLinks = await page.evaluate(() => state.data.games.find((g) => g.cat === 'pcgames' && g.downloads.length).id);
    await mutate({ update: [{ id: withLinks, downloads: [{ name: '夸克网盘', url: `https://pan.quark.cn/s/new${withLinks}` },
      { name: '百度网盘', url: 'https://pan.baidu.com/s/bx?pwd=ab12' }, { name: '直链下载', url: 'https://dl.example.com/n.zip' }] }] });
    await page.evaluate((gid) => openDlModal(state.data.games.find((g) => g.id === gid)), withLinks);
    await page.waitForSelector('#dlModal.show');
    await statusIs(page, '资源已更新', null);
    const rows = page.locator('#dlmLinks .dlm-row');
    assert.equal(await rows.count(), 3);
    assert.equal(await rows.nth(0).getAttribute('class'), 'dlm-row hl');
    assert.equal(await rows.nth(0).locator('.dlm-no').textContent(), '01');
    assert.equal(await rows.nth(0).locator('.dlm-qr').getAttribute('src'),
      `${mock.origin}/qr/v1/create-qr-code/?size=200x200&margin=10&data=${encodeURIComponent(`https://pan.quark.cn/s/new${withLinks}`)}`);
    assert.match(await rows.nth(1).locator('small').textContent(), /-提取码ab12$/);
    // The label reads "已复制 ✓" for a moment only; an observer keeps what it showed, so a slow page cannot miss it.
    await page.evaluate(() => {
      const button = document.querySelector('#dlmLinks .dlm-copy');
      window.__copyLabels = [];
      new MutationObserver(() => window.__copyLabels.push(button.textContent))
        .observe(button, { childList: true, characterData: true, subtree: true });
    });
    await rows.nth(2).locator('.dlm-copy').click();
    await page.waitForFunction(() => window.__copyLabels.includes('已复制 ✓'), null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://dl.example.com/n.zip');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#dlModal', { state: 'hidden' });

    await page.click('#nav .nav-item[data-cat="wish"]');
    await page.waitForSelector('#wishList .wish-item');
    assert.equal(await page.textContent('#wishList .wish-item b'), '游客');
    assert.equal(await page.textContent('#wishList .wish-item p'), '想要 <b>老游戏</b>');
    assert.equal(await page.isHidden('#gameGrid'), true);
    await page.fill('#wishInput', '  想要一个新的 MOD  ');
    assert.equal(await page.textContent('#wishCount'), '14/300');
    await page.click('#wishSubmitBtn');
    await statusIs(page, '许愿成功', '愿望已提交，后续会统一整理处理');
    await page.waitForFunction(() => document.querySelector('#wishTotal').textContent === '2 条');
    assert.equal(await page.textContent('#wishList .wish-item p'), '想要一个新的 MOD');
    assert.equal(mock.wishes[0].nickname, '游客');
  } finally {
    await context.close();
  }
});

test('a screenshot of the catalogue at 1280×800 for a person to look at', async () => {
  const { context, page } = await openPage();
  try {
    await booted(page);
    await page.click('#nav .nav-item[data-cat="pcgames"]');
    await page.waitForSelector('#gameGrid .card');
    fs.mkdirSync(shotDir, { recursive: true });
    const file = path.join(shotDir, 'gamebox-page.png');
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 10000);
  } finally {
    await context.close();
  }
});
