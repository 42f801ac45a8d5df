/* The catalogue service client, the record mappers and the page's key-value cache. */
'use strict';

// Tests point the page at their own mock services through this one global;
// production never sets it.
var ZUB_TEST = (typeof window !== 'undefined' && window.__ZUB_TEST__) || {};

var REQUEST_TIMEOUT = ZUB_TEST.requestTimeout || 15000;
var BATCH = 6;

var API = {
  base: ZUB_TEST.base || 'https://api.zubgame.com',
  siteUrl: ZUB_TEST.siteUrl || 'https://www.zubgame.com',

  // Every request has a time limit: a request that never answers would
  // otherwise hold the whole load, probe or batch it belongs to.
  getJson: async function (path) {
    var ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
    var timer = ctrl ? setTimeout(function () { ctrl.abort(); }, REQUEST_TIMEOUT) : null;
    try {
      var res = await fetch(API.base + path, { cache: 'no-cache', signal: ctrl ? ctrl.signal : undefined });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return await res.json();
    } finally {
      if (timer) clearTimeout(timer);
    }
  },

  loadCore: async function (attempt) {
    attempt = attempt || 0;
    try {
      var paths = [1, 2, 3, 4, 5].map(function (p) { return '/api/v1/public/games?page=' + p + '&page_size=100'; });
      paths.push('/api/v1/public/banners', '/api/v1/public/announcements', '/api/v1/public/categories');
      var r = await Promise.all(paths.map(function (p) { return API.getJson(p); }));
      var games = [];
      for (var i = 0; i < 5; i++) games = games.concat(gameItems(r[i]));
      var cats = (Array.isArray(r[7]) ? r[7] : []).filter(isObj).slice();
      cats.sort(function (a, b) { return (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0); });
      return {
        remote: true,
        total: r[0] && r[0].total,
        categories: cats,
        games: mapGames(games),
        banners: activeList(r[5]).map(mapBanner),
        notices: activeList(r[6]).map(mapNotice)
      };
    } catch (e) {
      if (attempt < 2) {
        await new Promise(function (ok) { setTimeout(ok, 1200 * (attempt + 1)); });
        return API.loadCore(attempt + 1);
      }
      var copy = { remote: false };
      for (var k in BUILTIN_DATA) copy[k] = BUILTIN_DATA[k];
      return copy;
    }
  },

  searchGames: async function (kw) {
    var j = await API.getJson('/api/v1/public/games?page=1&page_size=100&q=' + encodeURIComponent(kw));
    return mapGames(gameItems(j));
  },

  fetchGameBySlug: async function (slug) {
    var j = await API.getJson('/api/v1/public/games/' + encodeURIComponent(slug) + '?_t=' + Date.now());
    return j && isObj(j) && j.id != null ? mapGame(j) : null;
  },

  probeLatest: async function () {
    var t = Date.now();
    var r = await Promise.all([
      API.getJson('/api/v1/public/games?page=1&page_size=20&_t=' + t),
      API.getJson('/api/v1/public/games?page=2&page_size=20&_t=' + t),
      API.getJson('/api/v1/public/games?page=3&page_size=20&_t=' + t),
      API.getJson('/api/v1/public/banners?_t=' + t),
      API.getJson('/api/v1/public/announcements?_t=' + t)
    ]);
    return {
      total: (r[0] && Number(r[0].total)) || 0,
      games: mapGames(gameItems(r[0]).concat(gameItems(r[1]), gameItems(r[2]))),
      banners: activeList(r[3]).map(mapBanner),
      notices: activeList(r[4]).map(mapNotice)
    };
  },

  fetchAllPages: async function (onPage) {
    var first = await API.getJson('/api/v1/public/games?page=1&page_size=100');
    var total = (first && Number(first.total)) || 0;
    var pages = Math.ceil(total / 100) || 1;
    onPage(gameItems(first), 1, pages);
    for (var start = 2; start <= pages; start += BATCH) {
      var batch = [];
      for (var p = start; p < start + BATCH && p <= pages; p++) batch.push(p);
      var answers = await Promise.all(batch.map(function (p) {
        return API.getJson('/api/v1/public/games?page=' + p + '&page_size=100').catch(function () { return null; });
      }));
      answers.forEach(function (a, i) {
        if (a && Array.isArray(a.items)) onPage(gameItems(a), batch[i], pages);
      });
    }
    return total;
  },

  fetchWishes: function () { return API.getJson('/api/v1/public/wishes'); },

  submitWish: async function (text) {
    var ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
    var timer = ctrl ? setTimeout(function () { ctrl.abort(); }, REQUEST_TIMEOUT) : null;
    try {
      var res = await fetch(API.base + '/api/v1/public/wishes', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ nickname: '游客', content: text }),
        signal: ctrl ? ctrl.signal : undefined
      });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return true;
    } finally {
      if (timer) clearTimeout(timer);
    }
  }
};

function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

// A null or malformed item is skipped alone; the rest of the answer stands.
function gameItems(answer) {
  return answer && Array.isArray(answer.items) ? answer.items.filter(isObj) : [];
}

// The service may list one id twice (entries moving while pages are read);
// the first occurrence wins so that every id is held once.
function mapGames(raws) {
  var seen = new Set();
  var out = [];
  raws.forEach(function (raw) {
    if (!isObj(raw)) return;
    var g = mapGame(raw);
    var key = String(g.id);
    if (seen.has(key)) return;
    seen.add(key);
    out.push(g);
  });
  return out;
}

function activeList(list) {
  return (Array.isArray(list) ? list : []).filter(function (x) { return isObj(x) && x.is_active !== false; });
}

function nonEmpty(v) { return v !== undefined && v !== null && v !== ''; }

function mapGame(raw) {
  var tags = Array.isArray(raw.tags) ? raw.tags : [];
  var first = tags.length && isObj(tags[0]) ? tags[0] : null;
  var tag = first ? first.name : (nonEmpty(raw.language) ? raw.language : '资源');
  return {
    id: raw.id,
    slug: raw.slug,
    title: raw.title,
    cat: raw.category && nonEmpty(raw.category.slug) ? raw.category.slug : '',
    tag: nonEmpty(tag) ? tag : '资源',
    tagColor: first ? (nonEmpty(first.color) ? first.color : undefined) : '',
    genre: nonEmpty(raw.platform) ? raw.platform : 'PC',
    size: nonEmpty(raw.file_size) ? raw.file_size : '大小未知',
    date: fmtDate(raw.created_at),
    updatedAt: nonEmpty(raw.updated_at) ? raw.updated_at : (nonEmpty(raw.created_at) ? raw.created_at : ''),
    days: daysFrom(raw.created_at),
    image: raw.cover_url,
    downloads: (Array.isArray(raw.downloads) ? raw.downloads : []).filter(isObj).map(function (d) {
      return { name: d.name, url: d.url };
    }),
    url: API.siteUrl + '/game/' + (nonEmpty(raw.slug) ? raw.slug : '')
  };
}

function mapBanner(raw) {
  var link = nonEmpty(raw.link_url) ? String(raw.link_url) : '';
  var url;
  if (!link) url = API.siteUrl;
  else if (/^https?:/i.test(link)) url = link;
  else url = API.siteUrl + '/' + link.replace(/^\/+/, '');
  return {
    tag: nonEmpty(raw.eyebrow) ? raw.eyebrow : '公告',
    title: raw.title,
    desc: nonEmpty(raw.subtitle) ? raw.subtitle : '',
    image: raw.image_url,
    url: url,
    enabled: true
  };
}

function mapNotice(raw) {
  var content = nonEmpty(raw.content) ? String(raw.content) : '';
  var m = content.match(/https?:\/\/[^\s，。]+/);
  return {
    date: nonEmpty(raw.updated_at) ? String(raw.updated_at).slice(0, 10).replace(/-/g, '.') : '',
    title: raw.title,
    desc: content.replace(/\s+/g, ' ').slice(0, 80),
    url: m ? m[0] : API.siteUrl,
    enabled: true
  };
}

function parseTime(text) {
  if (!nonEmpty(text)) return null;
  var t = new Date(text).getTime();
  return isNaN(t) ? null : t;
}

function fmtDate(text) {
  var t = parseTime(text);
  if (t === null) return '';
  var d = new Date(t);
  return d.getFullYear() + '.' + (d.getMonth() + 1) + '.' + d.getDate();
}

function daysFrom(text) {
  var t = parseTime(text);
  if (t === null) return 9999;
  return Math.max(0, Math.floor((Date.now() - t) / 86400000));
}

/* The local catalogue cache: IndexedDB "zubbox", store "kv". Never fails outward. */
function idbOpen() {
  return new Promise(function (ok, bad) {
    var req = indexedDB.open('zubbox', 1);
    req.onupgradeneeded = function () { req.result.createObjectStore('kv'); };
    req.onsuccess = function () { ok(req.result); };
    req.onerror = function () { bad(req.error); };
  });
}

async function idbGet(key) {
  try {
    var db = await idbOpen();
    return await new Promise(function (ok) {
      var tx = db.transaction('kv', 'readonly');
      var req = tx.objectStore('kv').get(key);
      req.onsuccess = function () { ok(req.result === undefined ? null : req.result); };
      req.onerror = function () { ok(null); };
      tx.onabort = function () { ok(null); };
    });
  } catch (e) {
    return null;
  }
}

async function idbSet(key, value) {
  try {
    var db = await idbOpen();
    await new Promise(function (ok) {
      var tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(value, key);
      tx.oncomplete = function () { ok(); };
      tx.onerror = function () { ok(); };
      tx.onabort = function () { ok(); };
    });
  } catch (e) {
    /* a lost write costs only a longer next start */
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { API: API, mapGame: mapGame, mapBanner: mapBanner, mapNotice: mapNotice, fmtDate: fmtDate,
    daysFrom: daysFrom, mapGames: mapGames, gameItems: gameItems };
}
