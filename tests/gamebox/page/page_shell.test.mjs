// The parts of the game box page that lean on the desktop shell: the appearance dialog with
// its wallpaper gallery, the floating balls, the document and share dialogs and the window
// buttons. The page runs in headless Chromium with a recording stand-in for the shell's page
// interface; wallpaper files are real files served from a temporary folder on 127.0.0.1, the
// catalogue comes from the mock service, and every request to any other host is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { MockCatalogue } from './mock_catalogue.mjs';
import { startHarness } from './harness.mjs';

// One opaque pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

let harness, mock, files;

before(async () => {
  files = fs.mkdtempSync(path.join(os.tmpdir(), 'gamebox-shell-'));
  fs.mkdirSync(path.join(files, 'library'));
  fs.mkdirSync(path.join(files, 'picked'));
  // The catalogue is not what these tests look at: the service answers nothing and the page
  // runs on its built-in data, without ten thousand entries to synchronise first.
  mock = new MockCatalogue();
  mock.knobs = { failAll: true };
  await mock.listen();
  harness = await startHarness({ files });
});

after(async () => {
  await harness?.close();
  await mock?.close();
  fs.rmSync(files, { recursive: true, force: true });
});

function wallpaper(dir, name, bytes = PNG) {
  const file = path.join(files, dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}
const item = (file, mtime) => ({ path: file, name: path.basename(file), mtime });

// The stand-in for the shell's page interface: the library lives in the page's local storage,
// so that it outlives a reload like the back end's folder does; every call is recorded.
function installShell(c) {
  const read = () => JSON.parse(localStorage.getItem('__library') || 'null') || c.library;
  const write = (list) => localStorage.setItem('__library', JSON.stringify(list));
  const shell = window.__shell = { calls: [], picks: [], failImport: null, failDelete: null, failLaunch: null };
  const answer = (name, value) => { shell.calls.push(name); return Promise.resolve(value); };
  window.__KORVEL__ = {
    host: 'desktop',
    invoke(command, args) {
      shell.calls.push([command, args]);
      if (command === 'list_wallpapers') return Promise.resolve(read());
      if (command === 'import_wallpaper') {
        if (shell.failImport) return Promise.reject(shell.failImport);
        const name = '1700000000000_' + args.src.split('/').pop();
        const stored = c.libraryDir + '/' + name;
        write([{ path: stored, name, mtime: 1700000000000 }].concat(read()).slice(0, 3));
        return Promise.resolve(stored);
      }
      if (command === 'delete_wallpaper') {
        if (shell.failDelete) return Promise.reject(shell.failDelete);
        write(read().filter((i) => i.path !== args.path));
        return Promise.resolve(null);
      }
      if (command === 'launch_mod_manager') return shell.failLaunch ? Promise.reject(shell.failLaunch) : Promise.resolve(null);
      return Promise.reject('command ' + command + ' not found');
    },
    convertFileSrc: (p) => c.fileBase + encodeURIComponent(p),
    window: {
      minimize: () => answer('window.minimize', null),
      toggleMaximize: () => answer('window.toggleMaximize', null),
      close: () => answer('window.close', null),
      startDragging: () => answer('window.startDragging', null)
    },
    dialog: {
      open(options) { shell.calls.push(['dialog.open', options]); return Promise.resolve(shell.picks.length ? shell.picks.shift() : null); },
      save: () => Promise.resolve(null),
      message: () => Promise.resolve(null)
    }
  };
}

async function openPage({ library = [], shell = true, storage = {} } = {}) {
  const docs = `${mock.origin}/docs`;
  const context = await harness.newContext({ base: mock.origin, siteUrl: `${mock.origin}/site`, qrBase: `${mock.origin}/qr`,
    requestTimeout: 4000, faqUrl: `${docs}/faq`, noticeUrl: `${docs}/notice`, groupUrl: `${docs}/group` });
  await context.addInitScript((s) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    Object.entries(s).forEach(([k, v]) => localStorage.setItem(k, v));
  }, storage);
  if (shell)
    await context.addInitScript(installShell, { library, libraryDir: path.join(files, 'library'), fileBase: harness.fileBase });
  const page = await context.newPage();
  await page.goto(`${harness.origin}/index.html`);
  await booted(page);
  return { context, page };
}

async function booted(page) {
  await page.waitForFunction(() => window.commonBound === true && window.state.data && !window.state.syncing, null, { timeout: 20000 });
  await page.evaluate(() => {
    window.__flashes = [];
    const flash = window.flashStatus;
    window.flashStatus = (name, meta) => { window.__flashes.push([name, meta]); flash(name, meta); };
  });
}
async function statusIs(page, name, meta) {
  await page.waitForFunction(([n, m]) => window.__flashes.some(([fn, fm]) => fn === n && fm === m), [name, meta], { timeout: 20000 });
}
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const calls = (page, name) => page.evaluate((n) => window.__shell.calls.filter((c) => (Array.isArray(c) ? c[0] : c) === n), name);
// The veil's colour as the page wrote it; the browser keeps alpha to about 1/255, so the
// three decimals the page writes come back rounded.
const veil = (page) => page.evaluate(() => document.querySelector('#app .wp-scrim')?.style.background ?? null);
async function veilIs(page, alpha) {
  const m = /^rgba?\(5, 9, 18(?:, ([\d.]+))?\)$/.exec(await veil(page));
  assert.ok(m, `veil ${await veil(page)}`);
  assert.ok(Math.abs(Number(m[1] ?? 1) - alpha) < 0.003, `veil ${m[0]} against ${alpha}`);
}
const shownWallpaper = (page) => page.evaluate(() => {
  const media = document.querySelector('#app > .wp-layer:first-child > .wp-media:first-child');
  return media ? { tag: media.tagName.toLowerCase(), src: decodeURIComponent(media.src.split('path=')[1] || '') } : null;
});

test('first start shows the newest library wallpaper; the gallery picks, imports, deletes and clears', async () => {
  const newest = wallpaper('library', '1700000000002_晚霞.png');
  const clip = wallpaper('library', '1700000000001_clip.mkv', Buffer.from('not a video at all'));
  const picked = wallpaper('picked', 'Sky.PNG');
  wallpaper('library', '1700000000000_Sky.PNG');
  const { context, page } = await openPage({ library: [item(newest, 2), item(clip, 1)] });
  try {
    await page.waitForFunction(() => document.querySelector('#app').classList.contains('wp-on'));
    assert.equal(await stored(page, 'zub_wp'), newest);
    assert.deepEqual(await shownWallpaper(page), { tag: 'img', src: newest });
    assert.equal(await page.textContent('#bgPickBtn'), '更换背景');
    await veilIs(page, 0.1275);
    assert.equal(await page.textContent('#bgmDimVal'), '15%');
    assert.equal(await stored(page, 'zub_wp_dim'), '85');
    assert.equal(await stored(page, 'zub_wp_text'), 'auto');
    assert.equal(await page.isHidden('#wpFx'), true);

    await page.click('#bgBtn');
    await page.waitForSelector('#bgModal:not([hidden]) #wpGallery .wp-thumb-wrap');
    const cards = page.locator('#wpGallery .wp-thumb');
    assert.equal(await cards.count(), 2);
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => [e.title, e.querySelector('em').textContent, e.classList.contains('on')])),
      [['晚霞.png', '晚霞.png', true], ['clip.mkv', 'clip.mkv', false]]);
    assert.equal(await cards.nth(1).locator('video').getAttribute('preload'), 'metadata');
    assert.equal(await cards.nth(1).locator('video').evaluate((v) => v.autoplay || !v.paused), false);
    assert.equal(await cards.nth(1).locator('.wp-thumb-play').count(), 1);

    // A file the video element cannot decode falls back and forgets the choice.
    await cards.nth(1).click();
    await statusIs(page, '动态壁纸', '该壁纸格式无法解码，请换 H.264 编码的 mp4 / webm 或图片');
    assert.equal(await stored(page, 'zub_wp'), null);
    assert.equal(await page.evaluate(() => document.querySelector('#app').classList.contains('wp-on')), false);
    assert.equal(await page.textContent('#bgPickBtn'), '选择背景');

    // Picking: cancelled, imported into the library, and an import that fails.
    await page.evaluate(() => { window.__shell.picks.push(null); });
    await page.click('#bgPickBtn');
    await page.waitForFunction(() => window.__shell.calls.filter((c) => c[0] === 'dialog.open').length === 1);
    const [[, options]] = await calls(page, 'dialog.open');
    assert.deepEqual(options, { title: '选择壁纸（图片 / 视频 / GIF 均可）', multiple: false,
      filters: [{ name: '壁纸（图片 / 视频 / GIF）', extensions: ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'mp4', 'webm', 'mkv', 'mov', 'avi'] }] });
    assert.equal((await calls(page, 'import_wallpaper')).length, 0);
    assert.equal(await stored(page, 'zub_wp'), null);

    await page.evaluate((p) => { window.__shell.picks.push(p); }, picked);
    await page.click('#bgPickBtn');
    await statusIs(page, '壁纸', '静态壁纸已应用，已存入壁纸库');
    const copy = path.join(files, 'library', '1700000000000_Sky.PNG');
    assert.deepEqual(await calls(page, 'import_wallpaper'), [['import_wallpaper', { src: picked }]]);
    assert.equal(await stored(page, 'zub_wp'), copy);
    assert.deepEqual(await shownWallpaper(page), { tag: 'img', src: copy });
    await page.waitForFunction(() => document.querySelectorAll('#wpGallery .wp-thumb').length === 3);
    assert.equal(await page.locator('#wpGallery .wp-thumb.on').getAttribute('data-wp'), copy);

    await page.evaluate((p) => { window.__shell.picks.push(p); window.__shell.failImport = '复制壁纸失败：No space left on device (os error 28)'; }, picked);
    await page.click('#bgPickBtn');
    await statusIs(page, '壁纸', '保存到壁纸库失败：复制壁纸失败：No space left on device (os error 28)（本次仍可临时使用）');
    assert.equal(await page.evaluate(() => window.__flashes.filter(([, m]) => m === '静态壁纸已应用，已存入壁纸库').length), 1);
    assert.equal(await stored(page, 'zub_wp'), picked);
    assert.deepEqual(await shownWallpaper(page), { tag: 'img', src: picked });

    // Deleting another card leaves the wallpaper; a refused delete changes nothing; deleting
    // the shown one takes it off the window.
    await page.locator(`#wpGallery .wp-thumb-del[data-del="${clip}"]`).click();
    await statusIs(page, '壁纸', '已删除「clip.mkv」');
    await page.waitForFunction(() => document.querySelectorAll('#wpGallery .wp-thumb').length === 2);
    assert.equal(await stored(page, 'zub_wp'), picked);
    await page.locator(`#wpGallery .wp-thumb[data-wp="${copy}"]`).click();
    assert.equal(await stored(page, 'zub_wp'), copy);
    await page.evaluate(() => { window.__shell.failDelete = '拒绝删除壁纸库之外的文件'; });
    await page.locator(`#wpGallery .wp-thumb-del[data-del="${copy}"]`).click();
    await statusIs(page, '壁纸', '删除失败：拒绝删除壁纸库之外的文件');
    assert.equal(await stored(page, 'zub_wp'), copy);
    assert.equal(await page.locator('#wpGallery .wp-thumb').count(), 2);
    await page.evaluate(() => { window.__shell.failDelete = null; });
    await page.locator(`#wpGallery .wp-thumb-del[data-del="${copy}"]`).click();
    await statusIs(page, '壁纸', '已删除「Sky.PNG」');
    assert.equal(await stored(page, 'zub_wp'), null);
    assert.equal(await shownWallpaper(page), null);

    // Clearing keeps the file; the next start brings the newest library wallpaper back.
    await page.locator('#wpGallery .wp-thumb').first().click();
    assert.equal(await stored(page, 'zub_wp'), newest);
    await page.click('#bgClearBtn');
    await statusIs(page, '自定义背景', '已关闭背景');
    assert.equal(await stored(page, 'zub_wp'), null);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#bgModal'), true);
    await page.reload();
    await booted(page);
    await page.waitForFunction(() => localStorage.getItem('zub_wp') !== null);
    assert.equal(await stored(page, 'zub_wp'), newest);
    assert.deepEqual(await shownWallpaper(page), { tag: 'img', src: newest });
  } finally {
    await context.close();
  }
});

test('readability strength, text mode, clock and themes', async () => {
  const still = wallpaper('library', '1700000000005_still.jpg');
  const { context, page } = await openPage({ storage: { zub_wp: still, zub_wp_dim: '40', zub_wp_text: 'light' } });
  try {
    await page.waitForFunction(() => document.querySelector('#app').classList.contains('wp-on'));
    // The stored choices come back: strength 60, light text, the stored wallpaper itself.
    assert.equal(await page.textContent('#bgmDimVal'), '60%');
    assert.deepEqual(await page.locator('#bgmSeg button.on').evaluateAll((b) => b.map((x) => x.dataset.mode)), ['light']);
    assert.equal(await page.evaluate(() => document.querySelector('#app').className.includes('wp-text-light')), true);
    assert.deepEqual(await shownWallpaper(page), { tag: 'img', src: still });
    assert.equal((await calls(page, 'list_wallpapers')).length, 0);
    await page.click('#bgBtn');

    // Auto mode: the veil follows the slider; the stored value is the brightness.
    await page.click('#bgmSeg button[data-mode="auto"]');
    assert.equal(await page.textContent('#bgmContrastHint'), '自动：根据壁纸亮度选择保护层');
    for (const [given, shown, brightness, alpha] of [[0, 0, '100', 0], [100, 100, '0', 0.85], [42.6, 43, '57', 0.3655],
      [130, 100, '0', 0.85], [-5, 0, '100', 0], [15, 15, '85', 0.1275]]) {
      await page.evaluate((s) => setWpProtect(s), given);
      assert.equal(await page.textContent('#bgmDimVal'), `${shown}%`, `strength ${given}`);
      assert.equal(await page.inputValue('#bgmDim'), String(shown));
      assert.equal(await stored(page, 'zub_wp_dim'), brightness);
      await veilIs(page, alpha);
    }
    assert.match(await page.evaluate(() => document.querySelector('#bgmDim').style.background), /var\(--acc\) 15\.0%, var\(--apanel2\) 15\.0%/);
    await page.locator('#bgmDim').fill('70');
    assert.equal(await page.textContent('#bgmDimVal'), '70%');
    await veilIs(page, 0.595);

    // Light and dark modes: the stylesheet's fixed veils win whatever the slider says.
    const painted = () => page.evaluate(() => getComputedStyle(document.querySelector('#app .wp-scrim')).backgroundColor);
    await page.click('#bgmSeg button[data-mode="dark"]');
    assert.equal(await page.textContent('#bgmContrastHint'), '深色文字：壁纸上覆盖浅色保护层');
    assert.equal(await painted(), 'rgba(238, 244, 255, 0.62)');
    await page.locator('#bgmDim').fill('5');
    assert.equal(await page.textContent('#bgmDimVal'), '5%');
    assert.equal(await stored(page, 'zub_wp_dim'), '95');
    assert.equal(await painted(), 'rgba(238, 244, 255, 0.62)');
    await page.click('#bgmSeg button[data-mode="light"]');
    assert.equal(await painted(), 'rgba(5, 9, 18, 0.42)');
    assert.equal(await page.evaluate(() => document.querySelector('#app').classList.contains('wp-text-dark')), false);
    assert.equal(await stored(page, 'zub_wp_text'), 'light');

    // The clock: a switch over zub_fx_clock; switched off it hides but keeps its layer.
    await page.click('#fxClock');
    assert.equal(await page.textContent('#fxClock'), '已开启');
    assert.equal(await stored(page, 'zub_fx_clock'), '1');
    assert.equal(await page.isVisible('#wpFx #wpClock .wpc-time'), true);
    assert.equal(await page.evaluate(() => document.querySelector('#app').lastElementChild.id), 'wpFx');
    const face = await page.evaluate(() => {
      const Real = Date;
      window.Date = class extends Real { constructor(...a) { super(...(a.length ? a : [2026, 2, 1, 9, 5, 7])); } };
      try { drawClock(); } finally { window.Date = Real; }
      const clock = document.querySelector('#wpClock');
      return [clock.querySelector('.wpc-time').innerHTML, clock.querySelector('.wpc-date').textContent];
    });
    assert.deepEqual(face, ['09<span class="wpc-colon">:</span>05<small>07</small>', '2026年3月1日 · 星期日']);
    await page.click('#fxClock');
    assert.equal(await page.textContent('#fxClock'), '已关闭');
    assert.equal(await stored(page, 'zub_fx_clock'), null);
    assert.equal(await page.isHidden('#wpFx'), true);

    // Themes: a preset, a custom colour with its ten variables, and a preset again.
    const accent = () => page.evaluate(() => [document.querySelector('#app').getAttribute('data-accent'),
      getComputedStyle(document.querySelector('#app')).getPropertyValue('--acc').trim()]);
    assert.deepEqual(await accent(), ['blue', '#4D9FFF']);
    assert.equal(await page.textContent('#bgmDdLabel'), '深蓝（默认）');
    await page.click('#bgmDdBtn');
    assert.equal(await page.isVisible('#bgmDd'), true);
    await page.click('#bgModal .bgm-title');
    assert.equal(await page.isHidden('#bgmDd'), true);
    await page.click('#bgmDdBtn');
    await page.click('.bgm-dd-opt[data-v="purple"]');
    assert.equal(await page.isHidden('#bgmDd'), true);
    assert.deepEqual(await accent(), ['purple', '#A78BFA']);
    assert.equal(await page.textContent('#bgmDdLabel'), '星紫');
    assert.deepEqual(await page.locator('.bgm-dd-opt.on').evaluateAll((o) => o.map((x) => x.dataset.v)), ['purple']);

    const pick = (hex) => page.evaluate((h) => {
      const input = document.querySelector('#bgmColor');
      input.value = h;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const s = document.querySelector('#app').style;
      return ['--abg', '--acc', '--acc2', '--aborder', '--onacc'].map((v) => s.getPropertyValue(v));
    }, hex);
    assert.deepEqual(await pick('#ff0000'), ['hsl(0 42% 7%)', 'hsl(0 85% 62%)', 'hsl(45 78% 64%)', 'hsl(0 70% 62% / 0.16)', 'hsl(0 45% 8%)']);
    assert.equal((await accent())[0], null);
    assert.equal(await page.textContent('#bgmDdLabel'), '自定义');
    assert.deepEqual(await page.locator('.bgm-dd-opt.on').evaluateAll((o) => o.map((x) => x.dataset.v)), ['custom']);
    assert.equal((await pick('#ff0001'))[2], 'hsl(45 78% 64%)');
    assert.deepEqual(await page.evaluate(() => ['#3b82f6', '#808080', '#00ff00', '#ff0001'].map(hexToHue)), [217, 0, 120, 360]);
    assert.equal(await page.evaluate(() => document.querySelector('#app').style.length), 10);
    await page.click('#bgmDdBtn');
    await page.click('.bgm-dd-opt[data-v="teal"]');
    assert.deepEqual(await accent(), ['teal', '#2DD4BF']);
    assert.equal(await page.evaluate(() => document.querySelector('#app').style.length), 0);
    assert.equal(await page.evaluate(() => document.querySelector('#bgmCustomDot').style.background), 'rgb(255, 0, 1)');

    // The theme is for this run only; the rest is restored.
    await page.reload();
    await booted(page);
    await page.waitForFunction(() => document.querySelector('#app').classList.contains('wp-on'));
    assert.deepEqual(await accent(), ['blue', '#4D9FFF']);
    assert.equal(await page.textContent('#bgmDimVal'), '5%');
    assert.equal(await page.inputValue('#bgmColor'), '#3b82f6');
  } finally {
    await context.close();
  }
});

test('without the shell the wallpaper stays off while the other settings work', async () => {
  const { context, page } = await openPage({ shell: false });
  try {
    await page.click('#bgBtn');
    await page.click('#bgPickBtn');
    await statusIs(page, '动态壁纸', '请在桌面应用中选择壁纸文件');
    assert.equal(await page.locator('#wpGallery > *').count(), 0);
    assert.equal(await stored(page, 'zub_wp'), null);
    await page.click('#bgmSeg button[data-mode="dark"]');
    assert.equal(await stored(page, 'zub_wp_text'), 'dark');
    await page.click('#fxClock');
    assert.equal(await page.isVisible('#wpClock'), true);
    await page.keyboard.press('Escape');
    // The window buttons are inert and the mod-manager ball reports why it cannot start.
    await page.click('#btnClose');
    await page.click('#modBall');
    await statusIs(page, '启动失败', '桌面运行环境不可用');
  } finally {
    await context.close();
  }
});

test('window buttons, floating balls, document and share dialogs', async () => {
  const { context, page } = await openPage();
  try {
    await page.click('#btnMin');
    await page.click('#btnMax');
    await page.click('#btnClose');
    await page.waitForFunction(() => window.__shell.calls.includes('window.close'));
    assert.deepEqual(await page.evaluate(() => window.__shell.calls.filter((c) => typeof c === 'string')),
      ['window.minimize', 'window.toggleMaximize', 'window.close']);
    // A press on the title bar drags the window; a double click toggles maximise.
    await page.evaluate(() => { window.__shell.calls.length = 0; });
    await page.dblclick('.titlebar .tb-name');
    await page.waitForFunction(() => window.__shell.calls.includes('window.toggleMaximize'));
    assert.deepEqual(await page.evaluate(() => window.__shell.calls), ['window.startDragging', 'window.toggleMaximize']);

    // The mod-manager ball: a tap starts korvel, a failure shows its text.
    await page.click('#modBall');
    await statusIs(page, 'Korvel', '已启动');
    await page.evaluate(() => { window.__shell.failLaunch = '启动 MOD 管理器失败：No such file or directory (os error 2)'; });
    await page.click('#modBall');
    await statusIs(page, '启动失败', '启动 MOD 管理器失败：No such file or directory (os error 2)');
    assert.equal((await calls(page, 'launch_mod_manager')).length, 2);

    // A press that moves 5 px (3 + 2) drags the ball and opens nothing; one of 4 px is a tap.
    const ball = page.locator('#faqBall');
    const box = await ball.boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 2);
    await page.mouse.up();
    assert.equal(await page.isHidden('#faqModal'), true);
    assert.deepEqual(await ball.evaluate((b) => [b.style.left, b.style.top]),
      [`${Math.round(box.x + 3)}px`, `${Math.round(box.y + 2)}px`]);
    const moved = await ball.boundingBox();
    await page.mouse.move(moved.x + 10, moved.y + 10);
    await page.mouse.down();
    await page.mouse.move(moved.x + 12, moved.y + 12);
    await page.mouse.up();
    await page.waitForSelector('#faqModal:not([hidden])');
    assert.equal(await page.getAttribute('#faqFrame', 'src'), `${mock.origin}/docs/faq`);
    await page.click('#faqClose');
    assert.equal(await page.isHidden('#faqModal'), true);

    // Document dialogs: the address is set once; Escape closes them.
    await page.click('#groupBtn');
    assert.equal(await page.getAttribute('#groupFrame', 'src'), `${mock.origin}/docs/group`);
    await page.evaluate(() => { document.querySelector('#groupFrame').setAttribute('data-first', '1'); });
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#groupModal'), true);
    await page.click('#groupBtn');
    assert.equal(await page.getAttribute('#groupFrame', 'data-first'), '1');
    await page.click('#groupMask', { position: { x: 5, y: 5 } });
    assert.equal(await page.isHidden('#groupModal'), true);

    // A dialog dragged by its title stops 88 px inside the window and is centred again on reopening.
    await page.click('#noticeBall');
    const panel = page.locator('#noticeModal .bgm-panel');
    const title = await page.locator('#noticeModal .bgm-title').boundingBox();
    await page.mouse.move(title.x + 20, title.y + 10);
    await page.mouse.down();
    await page.mouse.move(title.x + 3000, title.y + 3000, { steps: 4 });
    await page.mouse.up();
    const dropped = await panel.boundingBox();
    assert.equal(Math.round(dropped.x), 1280 - 88);
    assert.equal(Math.round(dropped.y), 800 - 88);
    assert.equal(await page.locator('.modal-drag-guard').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#noticeModal'), true);
    await page.click('#noticeBall');
    assert.equal(await panel.evaluate((p) => p.style.left + p.style.top), '');

    // The share dialog: one copy row; closed and reopened at once it stays open.
    await page.click('#noticeClose');
    await page.click('#shareBtn');
    await page.waitForSelector('#shareModal.show');
    const share = await page.getAttribute('#shareList .dlm-copy', 'data-url');
    assert.match(share, /\/s\/[A-Za-z0-9_]{26}\?pwd=[a-z0-9]{4}#$/);
    assert.equal(await page.textContent('#shareList .dlm-row b'), '迅雷网盘');
    await page.click('#shareList .dlm-copy');
    await page.waitForFunction(() => document.querySelector('#shareList .dlm-copy').textContent === '已复制 ✓');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), share);
    // A timer of the same length set after the close's fires after it (timers of equal
    // delay keep their order), so the close has had its chance to hide the dialog.
    await page.evaluate(() => new Promise((done) => { closeShare(); openShare(); setTimeout(done, FADE_OUT_MS); }));
    assert.equal(await page.isVisible('#shareModal'), true);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#shareModal', { state: 'hidden' });
    // Closed before its fade-in frame, it still closes.
    await page.evaluate(() => { openShare(); closeShare(); });
    await page.waitForSelector('#shareModal', { state: 'hidden' });
    assert.equal(await page.evaluate(() => document.querySelector('#shareModal').classList.contains('show')), false);
  } finally {
    await context.close();
  }
});
