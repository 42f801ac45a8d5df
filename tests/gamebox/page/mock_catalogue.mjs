// A stand-in for the maker's catalogue service on 127.0.0.1, speaking its public
// interface under /api/v1/public/, with knobs for the failures the page must survive.
import http from 'node:http';

const CATEGORIES = [
  { slug: 'pcgames', name: '电脑游戏', sort_order: 1, show_in_menu: true },
  { slug: 'mods', name: 'MOD整合', sort_order: 3, show_in_menu: true },
  { slug: 'trainers-saves', name: '修改器/存档', sort_order: 2 },
  { slug: 'hidden-cat', name: '隐藏分类', sort_order: 4, show_in_menu: false },
];
const CAT_SLUGS = ['pcgames', 'mods', 'trainers-saves', 'pcgames'];
const DAY = 86400000;

export function makeGame(id, createdAt, extra = {}) {
  const downloads = id % 3 === 0 ? [] : [
    { name: '夸克网盘', url: `https://pan.quark.cn/s/q${id}` },
    { name: '百度网盘', url: `https://pan.baidu.com/s/b${id}?pwd=ab12` },
    { name: '直链下载', url: `https://dl.example.com/files/${id}.zip` },
  ];
  return {
    id, slug: `game-${id}`, title: `测试游戏 ${id}`, category: { slug: CAT_SLUGS[id % 4] },
    tags: [{ name: '中文', color: '#4D9FFF' }], language: '中文', platform: 'PC', file_size: `${(id % 50) + 1}.5GB`,
    created_at: new Date(createdAt).toISOString(), updated_at: new Date(createdAt).toISOString(),
    cover_url: '', downloads, ...extra,
  };
}

export class MockCatalogue {
  constructor({ count = 10700, now = Date.now() } = {}) {
    // Newest first: id `count` is the newest, each older one an hour earlier, all
    // at least two days old so that "today" is only what a test makes so.
    this.games = [];
    for (let id = count; id >= 1; id--) this.games.push(makeGame(id, now - 2 * DAY - (count - id) * 3600000));
    this.banners = [{ eyebrow: '精选', title: '横幅一', subtitle: '', image_url: '', link_url: '/wish', is_active: true }];
    this.announcements = [{ title: '公告一', content: '更新说明 https://example.com/n1，详见', updated_at: '2026-09-20T08:00:00Z' }];
    this.wishes = [{ nickname: '', content: '想要 <b>老游戏</b>', created_at: '2026-09-23T08:05:00' }];
    this.knobs = {};
    this.log = [];
    this.gamesRequests = 0;
  }

  reset() { this.knobs = {}; this.log = []; this.gamesRequests = 0; }

  listPage(page, size, q) {
    let list = this.games;
    if (q) list = list.filter((g) => g.title.toLowerCase().includes(q.toLowerCase()));
    const items = list.slice((page - 1) * size, page * size).map((g) => ({ ...g }));
    const k = this.knobs;
    if (k.nullItemAt && k.nullItemAt.page === page) items.splice(k.nullItemAt.index, 0, null);
    if (k.duplicateOnPage1 && page === 1 && items.length > 1) items.push({ ...items[0] });
    return { items, total: k.total !== undefined ? k.total : list.length };
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const send = (status, body) => {
      res.writeHead(status, {
        'Content-Type': 'application/json; charset=utf-8', 'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Allow-Methods': 'GET, POST',
      });
      res.end(body === undefined ? '' : JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') return send(204);
    if (path.startsWith('/__')) return this.control(req, res, path, send);
    this.log.push(`${req.method} ${path}${url.search}`);
    const k = this.knobs;
    if (k.failAll) return send(503, { error: 'down' });
    if (path === '/api/v1/public/games') {
      const page = Number(url.searchParams.get('page') || 1);
      const size = Math.min(100, Number(url.searchParams.get('page_size') || 20));
      this.gamesRequests++;
      if (k.mutateAfterGamesRequests && this.gamesRequests === k.mutateAfterGamesRequests.count) this.mutate(k.mutateAfterGamesRequests);
      if ((k.failPages || []).includes(page) && size === 100) return send(500, { error: 'page failed' });
      if (k.slowPages && k.slowPages[page] && size === 100) await new Promise((ok) => setTimeout(ok, k.slowPages[page]));
      return send(200, this.listPage(page, size, url.searchParams.get('q')));
    }
    if (path.startsWith('/api/v1/public/games/')) {
      const slug = decodeURIComponent(path.slice('/api/v1/public/games/'.length));
      const game = this.games.find((g) => g.slug === slug);
      return game ? send(200, game) : send(404, { detail: 'Not found' });
    }
    if (path === '/api/v1/public/banners') return send(200, this.banners);
    if (path === '/api/v1/public/announcements') return send(200, this.announcements);
    if (path === '/api/v1/public/categories') return k.failCategories ? send(500, {}) : send(200, CATEGORIES);
    if (path === '/api/v1/public/wishes' && req.method === 'GET') return k.failWishes ? send(500, {}) : send(200, this.wishes);
    if (path === '/api/v1/public/wishes' && req.method === 'POST') {
      const body = JSON.parse(await readBody(req));
      this.wishes.unshift({ nickname: body.nickname, content: body.content, created_at: new Date().toISOString() });
      return send(201, { ok: true });
    }
    return send(404, { detail: 'Not found' });
  }

  // add: games put on top (newest); remove: ids taken out; removeTop: the n newest taken out;
  // update: fields changed in place.
  mutate({ add = [], remove = [], removeTop = 0, update = [] }) {
    if (removeTop) this.games.splice(0, removeTop);
    for (const change of update) {
      const i = this.games.findIndex((g) => g.id === change.id);
      if (i >= 0) this.games[i] = { ...this.games[i], ...change };
    }
    this.games = this.games.filter((g) => !remove.includes(g.id));
    this.games.unshift(...add);
  }

  async control(req, res, path, send) {
    if (path === '/__knobs') { this.knobs = JSON.parse(await readBody(req)); this.gamesRequests = 0; return send(200, {}); }
    if (path === '/__mutate') { this.mutate(JSON.parse(await readBody(req))); return send(200, {}); }
    if (path === '/__log') return send(200, this.log);
    if (path === '/__reset-log') { this.log = []; return send(200, {}); }
    return send(404, {});
  }

  listen() {
    this.server = http.createServer((req, res) => { this.handle(req, res).catch(() => { res.statusCode = 500; res.end(); }); });
    return new Promise((ok) => this.server.listen(0, '127.0.0.1', () => {
      this.origin = `http://127.0.0.1:${this.server.address().port}`;
      ok(this.origin);
    }));
  }

  close() { this.server.closeAllConnections?.(); return new Promise((ok) => this.server.close(ok)); }
}

function readBody(req) {
  return new Promise((ok) => {
    let data = '';
    req.on('data', (c) => { data += c; });
    req.on('end', () => ok(data || '{}'));
  });
}
