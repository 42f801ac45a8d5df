// The catalogue client and its mappers, run against the mock service through Node's fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { MockCatalogue } from './mock_catalogue.mjs';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../gamebox/page/assets/js');

function loadClient(overrides) {
  const context = vm.createContext({ window: { __ZUB_TEST__: overrides }, fetch, AbortController, setTimeout, clearTimeout,
    console, Date, module: { exports: {} } });
  for (const file of ['data.js', 'api.js']) vm.runInContext(fs.readFileSync(path.join(pageDir, file), 'utf8'), context, { filename: file });
  return context;
}

const SITE = 'https://site.test';

test('mapGame falls back for every missing field', () => {
  const c = loadClient({ base: 'http://127.0.0.1:9', siteUrl: SITE });
  const bare = c.mapGame({ id: 7 });
  assert.equal(bare.tag, '资源');
  assert.equal(bare.tagColor, '');
  assert.equal(bare.genre, 'PC');
  assert.equal(bare.size, '大小未知');
  assert.equal(bare.cat, '');
  assert.equal(bare.date, '');
  assert.equal(bare.days, 9999);
  assert.equal(bare.updatedAt, '');
  assert.equal(bare.url, SITE + '/game/');
  assert.deepEqual(Array.from(bare.downloads), []);
  const tagged = c.mapGame({ id: 8, slug: 's', tags: [{ name: '汉化' }], language: '英文',
    created_at: new Date(Date.now() - 47 * 3600000).toISOString(), downloads: [{ name: 'a', url: 'u', extra: 1 }] });
  assert.equal(tagged.tag, '汉化');
  assert.equal(tagged.tagColor, undefined);
  assert.equal(tagged.days, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(tagged.downloads)), [{ name: 'a', url: 'u' }]);
  assert.equal(c.mapGame({ id: 9, language: '日文' }).tag, '日文');
  assert.equal(c.mapGame({ id: 9, created_at: new Date(Date.now() + DAYS(3)).toISOString() }).days, 0);
  assert.equal(c.mapGame({ id: 9, created_at: '2026-01-02T00:00:00' }).updatedAt, '2026-01-02T00:00:00');
});

function DAYS(n) { return n * 86400000; }

test('banner links, notice dates, descriptions and links', () => {
  const c = loadClient({ siteUrl: SITE });
  const cases = [['/wish', SITE + '/wish'], ['//wish', SITE + '/wish'], ['wish', SITE + '/wish'],
    ['HTTPS://Other.test/x', 'HTTPS://Other.test/x'], ['', SITE], [undefined, SITE]];
  for (const [link, expected] of cases) assert.equal(c.mapBanner({ link_url: link }).url, expected, String(link));
  assert.equal(c.mapBanner({}).tag, '公告');
  assert.deepEqual(Object.keys(c.mapBanner({})), ['tag', 'title', 'desc', 'image', 'url', 'enabled']);
  const n = c.mapNotice({ title: 't', updated_at: '2026-09-20T10:00:00Z', content: '见 https://a.test/p，谢谢\n\n  再见' });
  assert.equal(n.date, '2026.09.20');
  assert.equal(n.url, 'https://a.test/p');
  assert.equal(n.desc, '见 https://a.test/p，谢谢 再见');
  assert.equal(c.mapNotice({ content: 'x'.repeat(100) }).desc.length, 80);
  assert.equal(c.mapNotice({ content: '没有地址' }).url, SITE);
  assert.equal(c.mapNotice({}).date, '');
});

test('the client reads pages in batches, skips failed pages, null items and duplicate ids', async () => {
  const mock = new MockCatalogue({ count: 1000 });
  const base = await mock.listen();
  try {
    // A time limit that a busy machine does not reach: this test is about the answers.
    const c = loadClient({ base, siteUrl: SITE, requestTimeout: 20000 });
    mock.knobs = { failPages: [5] };
    const seen = [];
    const total = await c.API.fetchAllPages((items, page, pages) => seen.push([page, pages, items.length]));
    assert.equal(total, 1000);
    assert.deepEqual(seen.map((s) => s[0]), [1, 2, 3, 4, 6, 7, 8, 9, 10]);
    assert.ok(seen.every((s) => s[1] === 10));
    const pageRequests = mock.log.filter((l) => l.includes('page_size=100'));
    assert.equal(pageRequests.length, 10);

    mock.knobs = { nullItemAt: { page: 1, index: 3 }, duplicateOnPage1: true };
    const core = await c.API.loadCore();
    assert.equal(core.remote, true);
    assert.equal(core.games.length, 500);
    assert.equal(new Set(core.games.map((g) => g.id)).size, 500);
    assert.deepEqual(core.categories.map((x) => x.slug), ['pcgames', 'trainers-saves', 'mods', 'hidden-cat']);

    mock.knobs = { total: 0 };
    const pagesOfEmpty = [];
    assert.equal(await c.API.fetchAllPages((items, page, pages) => pagesOfEmpty.push([page, pages])), 0);
    assert.deepEqual(pagesOfEmpty, [[1, 1]]);

    mock.knobs = {};
    await assert.rejects(c.API.fetchGameBySlug('no-such-game'), /HTTP 404/);
    assert.equal((await c.API.fetchGameBySlug('game-5')).id, 5);
    mock.log = [];
    await c.API.searchGames('游戏 & 1');
    assert.match(mock.log[0], /q=%E6%B8%B8%E6%88%8F%20%26%201$/);
  } finally {
    await mock.close();
  }
});

test('a request that never answers fails after the time limit', async () => {
  const mock = new MockCatalogue({ count: 300 });
  const base = await mock.listen();
  try {
    const c = loadClient({ base, requestTimeout: 1500 });
    mock.knobs = { slowPages: { 2: 8000 } };
    const pages = [];
    await c.API.fetchAllPages((items, page) => pages.push(page));
    assert.deepEqual(pages, [1, 3]);
  } finally {
    await mock.close();
  }
});
