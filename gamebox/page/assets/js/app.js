/* The game box page: browsing, start-up and synchronisation, the change probe, today's
   updates, the download dialog, the wish wall, the floating balls and the appearance. */
'use strict';

/* ---------- settings, state and helpers ---------- */

var SYNC_TTL = 600000;
var MERGE_HEAD = 50;
var SYNC_PAINT_MS = 1500;
var PROBE_BASE = 600000;
var PROBE_HIDDEN_BASE = 1500000;
var PROBE_JITTER = 0.2;
var GAMES_KEY = 'games_v2';
var PUSH_DIGEST_KEY = 'push_digest_v1';
var PUSH_ON_KEY = 'zub_push_on';
var PUSH_SEEN_KEY = 'zub_push_seen';
var PUSH_HIDDEN_KEY = 'zub_push_hidden';
var PUSH_MAX = 50;
var QR_BASE = ZUB_TEST.qrBase || 'https://api.qrserver.com';
var QUARK_DOMAIN = 'quark.cn';
var BAIDU_DOMAIN = 'baidu.com';
var DEFAULT_PWD = '8888';
var FAQ_URL = ZUB_TEST.faqUrl || 'https://docs.qq.com/doc/zubgame-faq';
var NOTICE_URL = ZUB_TEST.noticeUrl || 'https://docs.qq.com/doc/zubgame-notice';
var GROUP_URL = ZUB_TEST.groupUrl || 'https://docs.qq.com/doc/zubgame-group';
var SHARE_URL = 'https://pan.xunlei.com/s/VOa7Zb3Kx9Lm2Qp4Rt6Uv8Wy_A?pwd=k7m2#';
var WP_IMG_RE = /\.(gif|jpe?g|png|webp|bmp)$/i;
var THEME_SW = {
  blue: 'linear-gradient(135deg,#4D9FFF,#8B5CFF)',
  purple: 'linear-gradient(135deg,#A78BFA,#F472B6)',
  teal: 'linear-gradient(135deg,#2DD4BF,#A3E635)',
  sunset: 'linear-gradient(135deg,#FB923C,#F43F5E)'
};
var NAV_ICONS = {
  all: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><path d="M3 11l9-8 9 8"/><path d="M5 10v10h14V10"/><path d="M10 20v-6h4v6"/></svg>',
  fav: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z"/></svg>',
  pcgames: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>',
  'mobile-games': '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="7" y="2" width="10" height="20" rx="2"/><path d="M11 18h2"/></svg>',
  galgame: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><path d="M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z"/></svg>',
  mods: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/></svg>',
  dlc: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="3"/></svg>',
  'trainers-saves': '<svg viewBox="0 0 24 24" fill="currentColor"><path d="M13 2L4 14h7l-1 8 9-12h-7z"/></svg>',
  wish: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.4A8 8 0 1 1 21 12z"/></svg>',
  fallback: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/></svg>'
};
var STAR_SVG = function (filled) {
  return '<svg viewBox="0 0 24 24" width="14" height="14" fill="' + (filled ? 'currentColor' : 'none') +
    '" stroke="currentColor" stroke-width="1.8"><path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z"/></svg>';
};

// The desktop shell's page interface; absent in a plain browser.
var SHELL = window.__KORVEL__ || null;

var state = {
  data: null, cat: 'all', catLabel: '游戏库', range: 0, keyword: '', searchResults: null,
  favs: [], page: 1, pageSize: 20, syncing: false
};

function $(sel) { return document.querySelector(sel); }
var app = $('#app');

function escHtml(s) {
  if (s === undefined || s === null || s === '') return '';
  return String(s).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}

var statusTimer = null;
function flashStatus(name, meta) {
  $('#stName').textContent = name;
  $('#stMeta').textContent = meta || '';
  clearTimeout(statusTimer);
  statusTimer = setTimeout(function () {
    $('#stName').textContent = '就绪';
    $('#stMeta').textContent = '';
  }, 3000);
}

function lsGet(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function lsSet(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* storage full: this run keeps it */ } }
function lsDel(k) { try { localStorage.removeItem(k); } catch (e) { /* ignored */ } }
function idText(v) { return String(v); }
function findGame(id) {
  var key = idText(id);
  var list = (state.data && state.data.games) || [];
  for (var i = 0; i < list.length; i++) if (idText(list[i].id) === key) return list[i];
  return null;
}
function isShown(el) { return el && !el.hidden; }
function errText(e, fallback) {
  if (typeof e === 'string' && e) return e;
  if (e && e.message) return e.message;
  return fallback;
}
function shellInvoke(cmd, args) {
  if (!SHELL || typeof SHELL.invoke !== 'function') return Promise.reject(new Error('桌面运行环境不可用'));
  return Promise.resolve(SHELL.invoke(cmd, args || {}));
}
function fileSrc(path) {
  return SHELL && typeof SHELL.convertFileSrc === 'function' ? SHELL.convertFileSrc(path) : path;
}

/* ---------- browsing (menu, grid, pager, search, favourites) ---------- */

function navItemHtml(key, label, icon, extra) {
  return '<div class="nav-item" data-cat="' + escHtml(key) + '"' + (extra || '') + '><i class="ni">' +
    (NAV_ICONS[icon] || NAV_ICONS.fallback) + '</i><span>' + escHtml(label) + '</span>' +
    (key === 'fav' ? '<em id="favBadge" class="nav-badge" hidden>0</em>' : '') + '</div>';
}

function menuCategories() {
  return ((state.data && state.data.categories) || []).filter(function (c) { return c && c.show_in_menu !== false; });
}

function buildNav() {
  var d = state.data;
  if (!d || !d.remote || !Array.isArray(d.categories)) {
    markNav('all');
    return;
  }
  var html = navItemHtml('all', '首页', 'all') + navItemHtml('fav', '收藏库', 'fav', ' data-label="收藏库"');
  menuCategories().forEach(function (c) { html += navItemHtml(c.slug, c.name, c.slug); });
  html += navItemHtml('wish', '许愿墙', 'wish');
  $('#nav').innerHTML = html;
  markNav('all');
  updateFavBadge();
}

function markNav(key) {
  document.querySelectorAll('#nav .nav-item').forEach(function (el) {
    el.classList.toggle('on', el.getAttribute('data-cat') === key);
  });
}

function updateFavBadge() {
  var b = $('#favBadge');
  if (!b) return;
  b.textContent = String(state.favs.length);
  b.hidden = state.favs.length === 0;
}

function alignSearchRow() {
  var overlay = $('#heroOverlay'), hero = $('#hero');
  var items = document.querySelectorAll('#nav .nav-item');
  if (overlay && hero && items[1]) {
    var top = Math.max(12, items[1].getBoundingClientRect().top - hero.getBoundingClientRect().top);
    overlay.style.top = top + 'px';
    overlay.dataset.top = String(top);
  }
  applyHeroCollapse();
}

function applyHeroCollapse() {
  var hero = $('#hero');
  if (!hero) return;
  if (state.cat === 'all' && state.searchResults) {
    var overlay = $('#heroOverlay');
    var top = overlay && overlay.dataset.top ? Number(overlay.dataset.top) : 76;
    hero.style.minHeight = '0';
    hero.style.height = (top + 64 + 14) + 'px';
  } else {
    hero.style.minHeight = '';
    hero.style.height = '';
  }
}

function renderBanners() { /* the page shows no banners */ }
function renderNotices() { /* the page shows no announcements */ }
function toggleNoticePop() { /* there is no announcement panel */ }
function updateTotalBadge() { /* there is no total badge */ }

function getFilteredGames() {
  var list = (state.data && state.data.games) || [];
  var kw = state.keyword.toLowerCase();
  return list.filter(function (g) {
    if (state.cat !== 'all' && g.cat !== state.cat) return false;
    if (state.range > 0 && !(g.days <= state.range)) return false;
    if (kw && String(g.title || '').toLowerCase().indexOf(kw) < 0) return false;
    return true;
  });
}

function getFavGames() {
  return state.favs.map(function (f) { return findGame(f.id) || f; });
}

function isFav(id) {
  var key = idText(id);
  return state.favs.some(function (f) { return idText(f.id) === key; });
}

function cardHtml(g) {
  var id = escHtml(idText(g.id));
  var fav = isFav(g.id);
  var meta = [g.date, g.size].filter(Boolean).join(' · ');
  return '<div class="card" data-id="' + id + '"><div class="cover"><img loading="lazy" alt="" src="' +
    escHtml(g.image) + '"><span class="tag"' + (g.tagColor ? ' style="--tagc:' + escHtml(g.tagColor) + '"' : '') +
    '>' + escHtml(g.tag) + '</span><button class="fav-btn' + (fav ? ' on' : '') + '" type="button" data-fav="' + id +
    '" title="' + (fav ? '取消收藏' : '收藏') + '">' + STAR_SVG(fav) + '</button></div><div class="cinfo">' +
    '<span class="cmain"><b>' + escHtml(g.title) + '</b><small>' + escHtml(meta) + '</small></span>' +
    (Array.isArray(g.downloads) && g.downloads.length ? '<button class="dl" type="button" data-id="' + id + '">下载</button>' : '') +
    '</div></div>';
}

function renderGames() {
  var list = state.searchResults ? state.searchResults : (state.cat === 'fav' ? getFavGames() : getFilteredGames());
  var pages = Math.max(1, Math.ceil(list.length / state.pageSize));
  state.page = Math.min(Math.max(1, state.page), pages);
  var row = $('.row'), grid = $('#gameGrid'), pager = $('#pager'), empty = $('#emptyState');
  var hideAll = (state.cat === 'all' && !state.searchResults) || state.cat === 'wish';
  if (hideAll) {
    row.hidden = grid.hidden = pager.hidden = empty.hidden = true;
    applyHeroCollapse();
    return;
  }
  row.hidden = false;
  grid.hidden = false;
  var label = state.searchResults ? '搜索「' + state.keyword + '」' : (state.cat === 'all' ? '游戏库' : state.catLabel);
  $('#gridTitle').textContent = label + ' · ' + list.length.toLocaleString() + ' 款';
  $('#chips').hidden = !!state.searchResults;
  empty.innerHTML = state.cat === 'fav'
    ? '<div class="empty-ic">' + STAR_SVG(false) + '</div><p>还没有收藏，在游戏卡片右上角点 ☆ 即可收藏</p>'
    : '<div class="empty-ic"><svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" stroke-width="1.8"><circle cx="11" cy="11" r="7"/><path d="M20 20l-3.5-3.5"/></svg></div><p>该分类内容筹备中，去<a href="' +
      escHtml(API.siteUrl + '/wish') + '" target="_blank">许愿墙</a>催更</p>';
  empty.hidden = list.length > 0;
  var start = (state.page - 1) * state.pageSize;
  grid.innerHTML = list.slice(start, start + state.pageSize).map(cardHtml).join('');
  renderPager(pages);
  applyHeroCollapse();
}

function renderPager(totalPages) {
  var pager = $('#pager'), p = state.page;
  pager.hidden = totalPages <= 1;
  if (totalPages <= 1) { pager.innerHTML = ''; return; }
  var start = Math.max(1, Math.min(p - 2, totalPages - 4));
  var end = Math.min(totalPages, start + 4);
  if (end - start < 4) start = Math.max(1, end - 4);
  var html = '<button class="pg-nav" type="button" data-page="' + (p - 1) + '" title="上一页"' + (p <= 1 ? ' disabled' : '') + '>‹</button>';
  for (var n = start; n <= end; n++) html += '<button class="pg-num' + (n === p ? ' on' : '') + '" type="button" data-page="' + n + '">' + n + '</button>';
  html += '<button class="pg-nav" type="button" data-page="' + (p + 1) + '" title="下一页"' + (p >= totalPages ? ' disabled' : '') + '>›</button>';
  html += '<span class="pg-info">第 ' + p + ' 页</span><span class="pg-jump">跳转<input id="pgJump" type="number" min="1" max="' +
    totalPages + '" value="' + p + '">页</span><span class="pg-total">共 ' + totalPages.toLocaleString() + ' 页</span>';
  pager.innerHTML = html;
  var go = function (n) {
    if (!(n >= 1 && n <= totalPages) || n === state.page) return;
    state.page = n;
    renderGames();
    var r = $('.row');
    if (r && r.scrollIntoView) r.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  pager.querySelectorAll('[data-page]').forEach(function (b) {
    b.addEventListener('click', function () { go(Number(b.getAttribute('data-page'))); });
  });
  var jump = $('#pgJump');
  var fromJump = function () { if (/^\d+$/.test(jump.value)) go(parseInt(jump.value, 10)); };
  jump.addEventListener('keydown', function (e) { if (e.key === 'Enter') fromJump(); });
  jump.addEventListener('change', fromJump);
}

function scrollTop() { var s = $('.scroll-area'); if (s) s.scrollTop = 0; }

function setCategory(cat, label) {
  state.cat = cat;
  state.catLabel = label;
  if (state.searchResults) {
    state.searchResults = null;
    $('#searchInput').value = '';
    state.keyword = '';
  }
  state.page = 1;
  var box = $('#searchBox');
  (cat === 'all' ? $('#heroOverlay') : $('#topSearchSlot')).appendChild(box);
  $('.hero-area').hidden = cat !== 'all';
  $('#wishView').hidden = cat !== 'wish';
  scrollTop();
  if (cat === 'wish') {
    $('.row').hidden = $('#gameGrid').hidden = $('#pager').hidden = $('#emptyState').hidden = true;
    loadWishes();
    return;
  }
  renderGames();
}

var searchTimer = null;
async function doSearch() {
  var kw = state.keyword;
  state.page = 1;
  if (!kw || state.cat !== 'all' || !state.data || !state.data.remote) {
    state.searchResults = null;
    renderGames();
    if (kw && state.cat !== 'all') scrollTop();
    return;
  }
  $('#gridTitle').textContent = '搜索「' + kw + '」中…';
  try {
    var found = await API.searchGames(kw);
    if (state.keyword !== kw || state.cat !== 'all') return;
    state.searchResults = found;
    renderGames();
    scrollTop();
  } catch (e) {
    if (state.keyword !== kw) return;
    state.searchResults = null;
    renderGames();
  }
}

// A card drawn from a search result or a favourite snapshot that the loaded
// list does not hold yet still acts on the record it was drawn from.
function cardRecord(id) {
  var g = findGame(id);
  if (g) return g;
  var key = idText(id);
  var pools = [state.searchResults || [], state.favs];
  for (var i = 0; i < pools.length; i++) {
    for (var j = 0; j < pools[i].length; j++) if (idText(pools[i][j].id) === key) return pools[i][j];
  }
  return null;
}

function saveFavs() { lsSet('zub_favs', JSON.stringify(state.favs)); }

function toggleFav(btn) {
  var id = idText(btn.getAttribute('data-fav'));
  var added;
  var idx = state.favs.findIndex(function (f) { return idText(f.id) === id; });
  if (idx >= 0) {
    state.favs.splice(idx, 1);
    added = false;
  } else {
    var g = cardRecord(id);
    if (!g) return;
    state.favs.unshift(g);
    added = true;
  }
  saveFavs();
  document.querySelectorAll('.fav-btn').forEach(function (b) {
    if (b.getAttribute('data-fav') !== id) return;
    b.classList.toggle('on', added);
    b.title = added ? '取消收藏' : '收藏';
    b.innerHTML = STAR_SVG(added);
  });
  updateFavBadge();
  if (state.cat === 'fav') renderGames();
  var card = btn.closest('.card');
  var title = card && card.querySelector('.cmain b') ? card.querySelector('.cmain b').textContent : '';
  flashStatus(added ? '已加入收藏库' : '已取消收藏', title);
}

function readFavs() {
  try {
    var v = JSON.parse(lsGet('zub_favs') || '[]');
    return Array.isArray(v) ? v.filter(function (f) { return f && typeof f === 'object'; }) : [];
  } catch (e) {
    return [];
  }
}

/* ---------- page start, cache merge, full synchronisation, reconnection ---------- */

var syncGuard = null;

async function boot() {
  state.favs = readFavs();
  state.data = await API.loadCore();
  var bootToday = state.data.remote ? deriveTodaysUpdates(state.data.games) : null;
  var rec = await idbGet(GAMES_KEY);
  var needForce = false;
  if (state.data.remote && rec && Array.isArray(rec.games) && rec.games.length > state.data.games.length) {
    var cached = new Set(rec.games.map(function (g) { return idText(g.id); }));
    needForce = state.data.games.some(function (g) { return !cached.has(idText(g.id)); });
    var merged = state.data.games.slice(0, MERGE_HEAD);
    var taken = new Set(merged.map(function (g) { return idText(g.id); }));
    rec.games.forEach(function (g) {
      if (!g || taken.has(idText(g.id))) return;
      taken.add(idText(g.id));
      merged.push(g);
    });
    state.data.games = merged;
    state.data.total = rec.total ? rec.total : state.data.total;
  }
  buildNav();
  updateFavBadge();
  alignSearchRow();
  renderBanners();
  renderNotices();
  renderGames();
  updateTotalBadge();
  bindCommon();
  await pushStartup(bootToday);
  restoreWallpaper();
  if (!state.data.remote) retryRemote(0);
  backgroundSync(needForce);
  startAutoWatch();
}

function retryRemote(n) {
  if (n >= 4 || (state.data && state.data.remote)) return;
  setTimeout(async function () {
    if (state.data && state.data.remote) return;
    var d = await API.loadCore();
    if (!d.remote) { retryRemote(n + 1); return; }
    state.data = d;
    buildNav();
    renderBanners();
    renderNotices();
    renderGames();
    updateTotalBadge();
    flashStatus('已连接服务器', '数据已恢复，共 ' + String(d.total || d.games.length) + ' 款资源');
    backgroundSync();
    startAutoWatch();
  }, 5000 + 5000 * n);
}

async function backgroundSync(force) {
  if (!state.data || !state.data.remote || state.syncing) return;
  state.syncing = true;
  var rec = await idbGet(GAMES_KEY);
  var now = Date.now();
  // A record stamped in the future (a clock set back) is not fresh: it would
  // otherwise block every pass until the clock caught up.
  if (!force && rec && rec.time && rec.time <= now && now - rec.time < SYNC_TTL && Array.isArray(rec.games) &&
      rec.games.length >= (rec.total || 0)) {
    state.syncing = false;
    return;
  }
  updateTotalBadge();
  syncGuard = new Set();
  var remoteIds = new Set(), pagesDone = 0, pagesTotal = 0, dirty = false, lastPaint = 0, total = 0;
  try {
    total = await API.fetchAllPages(function (raws, page, pages) {
      pagesTotal = pages;
      pagesDone++;
      var held = new Set(state.data.games.map(function (g) { return idText(g.id); }));
      raws.forEach(function (raw) {
        var g = mapGame(raw);
        var key = idText(g.id);
        remoteIds.add(key);
        if (held.has(key)) return;
        held.add(key);
        state.data.games.push(g);
        dirty = true;
      });
      if (dirty && Date.now() - lastPaint > SYNC_PAINT_MS) {
        lastPaint = Date.now();
        renderGames();
        updateTotalBadge();
      }
    });
  } catch (e) {
    /* page 1 failed: keep what we have */
  }
  if (pagesTotal > 0 && pagesDone >= pagesTotal && remoteIds.size) {
    var removed = await removeDelisted(remoteIds);
    if (removed > 0) {
      if (pushItems.length) {
        var known = new Set(remoteIds);
        state.data.games.forEach(function (g) { known.add(idText(g.id)); });
        pushDelist(known);
      }
      flashStatus('数据已同步', '有 ' + removed + ' 款资源已下架，已从列表移除');
    }
    if (total) state.data.total = total;
  }
  syncGuard = null;
  state.syncing = false;
  renderGames();
  updateTotalBadge();
  await idbSet(GAMES_KEY, { time: Date.now(), total: state.data.total, games: state.data.games });
}

// Removes the held entries that the pass did not see, but only those the service
// confirms gone: an entry can move to a page already read while the pass runs
// (the list shifts when entries are removed or re-sorted), and one that the
// probe brought in during the pass was never on a page this pass read.
async function removeDelisted(remoteIds) {
  var guard = syncGuard || new Set();
  var candidates = state.data.games.filter(function (g) {
    var key = idText(g.id);
    return !remoteIds.has(key) && !guard.has(key);
  });
  var gone = new Set();
  for (var i = 0; i < candidates.length; i += BATCH) {
    await Promise.all(candidates.slice(i, i + BATCH).map(function (g) {
      if (!g.slug) { gone.add(idText(g.id)); return null; }
      return API.fetchGameBySlug(g.slug).catch(function (e) {
        if (/HTTP 404/.test(errText(e, ''))) gone.add(idText(g.id));
      });
    }));
  }
  if (!gone.size) return 0;
  var before = state.data.games.length;
  state.data.games = state.data.games.filter(function (g) {
    var key = idText(g.id);
    return !gone.has(key) || guard.has(key);
  });
  return before - state.data.games.length;
}

/* ---------- change probe ---------- */

var probeSig = null, probeWatching = false, probeBusy = false;

function listFingerprint(list) {
  return (list || []).slice(0, 60).map(function (g) {
    return g.id + ':' + (g.updatedAt || '') + ':' + (Array.isArray(g.downloads) ? g.downloads : []).map(function (d) { return d.url; }).join(',');
  }).join('|');
}
function siteFingerprint() {
  var d = state.data || {};
  return listFingerprint(d.games) + '#' + JSON.stringify(d.banners || []) + '#' + JSON.stringify(d.notices || []);
}
function nextProbeDelay(hidden) {
  var base = hidden ? PROBE_HIDDEN_BASE : PROBE_BASE;
  return Math.round(base * (1 + (2 * Math.random() - 1) * PROBE_JITTER));
}
function scheduleProbe() {
  setTimeout(async function () {
    await probeTick();
    scheduleProbe();
  }, ZUB_TEST.probeDelay || nextProbeDelay(document.hidden));
}
function startAutoWatch() {
  if (!state.data || !state.data.remote) return;
  probeSig = siteFingerprint();
  if (probeWatching) return;
  probeWatching = true;
  scheduleProbe();
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) setTimeout(probeTick, 300);
  });
  window.addEventListener('online', function () { probeTick(); });
}
async function probeTick() {
  if (probeBusy || !state.data || !state.data.remote) return;
  probeBusy = true;
  try {
    var latest = await API.probeLatest();
    var sig = listFingerprint(latest.games) + '#' + JSON.stringify(latest.banners) + '#' + JSON.stringify(latest.notices);
    if (probeSig === null) probeSig = sig;
    else if (sig !== probeSig) {
      probeSig = sig;
      await applyProbeData(latest);
    }
  } catch (e) {
    /* the next cycle tries again */
  } finally {
    probeBusy = false;
  }
}
function currentDlSel() {
  var rows = Array.prototype.slice.call(($('#dlmLinks') || {}).children || []);
  var i = rows.findIndex(function (r) { return r.classList.contains('dlm-row') && r.classList.contains('hl'); });
  return i < 0 ? 0 : i;
}
async function applyProbeData(latest) {
  var held = new Map();
  state.data.games.forEach(function (g) { held.set(idText(g.id), g); });
  var added = [], changed = [];
  latest.games.forEach(function (g) {
    var old = held.get(idText(g.id));
    if (!old) added.push(g);
    else if ((old.updatedAt || '') !== (g.updatedAt || '') || gameSig(old) !== gameSig(g)) changed.push(g);
  });
  var top = new Set(latest.games.map(function (g) { return idText(g.id); }));
  if (syncGuard) top.forEach(function (k) { syncGuard.add(k); });
  state.data.games = latest.games.concat(state.data.games.filter(function (g) { return !top.has(idText(g.id)); }));
  if (latest.total) state.data.total = latest.total;
  var bannersChanged = JSON.stringify(latest.banners) !== JSON.stringify(state.data.banners || []);
  var noticesChanged = JSON.stringify(latest.notices) !== JSON.stringify(state.data.notices || []);
  if (bannersChanged) { state.data.banners = latest.banners; renderBanners(); }
  if (noticesChanged) { state.data.notices = latest.notices; renderNotices(); }
  if (dlmGame && !$('#dlModal').hidden) {
    var fresh = latest.games.find(function (g) { return idText(g.id) === idText(dlmGame.id); });
    if (fresh && gameSig(fresh) !== gameSig(dlmGame)) {
      var sel = Math.min(currentDlSel(), Math.max(0, (fresh.downloads || []).length - 1));
      Object.assign(dlmGame, fresh);
      renderDlLinks(dlmGame, sel);
      $('#dlmTitle').textContent = dlmGame.title || '';
      $('#dlmMeta').textContent = [dlmGame.genre, dlmGame.size].filter(Boolean).join(' · ');
    }
  }
  if (!state.searchResults) { renderGames(); updateTotalBadge(); }
  var parts = [];
  if (added.length) parts.push('新增 ' + added.length + ' 款');
  if (changed.length) parts.push('更新 ' + changed.length + ' 款');
  if (bannersChanged || noticesChanged) parts.push('公告已更新');
  if (parts.length) flashStatus('发现新内容', parts.join(' · ') + '，已自动同步');
  if (added.length || (latest.total && latest.total < state.data.games.length)) backgroundSync(true);
  else if (state.data.remote) idbSet(GAMES_KEY, { time: Date.now(), total: state.data.total, games: state.data.games });
  await notifyPush(added, changed);
}

/* ---------- today's updates push ---------- */

var pushItems = [], pushDay = '', pushUnread = false, pushDetailCat = '';
var pushHidden = (function () {
  try {
    var v = JSON.parse(lsGet(PUSH_HIDDEN_KEY) || '[]');
    return new Set(Array.isArray(v) ? v.map(idText) : []);
  } catch (e) {
    return new Set();
  }
})();

function dayText(d) { return d.getFullYear() + '.' + (d.getMonth() + 1) + '.' + d.getDate(); }
function todayDot() { return dayText(new Date()); }
function isUpdatedToday(g) {
  if (!g || pushHidden.has(idText(g.id))) return false;
  var today = todayDot();
  if (g.date === today) return true;
  if (g.updatedAt) {
    var t = new Date(g.updatedAt).getTime();
    if (!isNaN(t) && dayText(new Date(t)) === today) return true;
  }
  return false;
}
function deriveTodaysUpdates(games) {
  var added = [], changed = [], today = todayDot();
  (games || []).forEach(function (g) {
    if (g.date === today) added.push(g);
    else if (isUpdatedToday(g)) changed.push(g);
  });
  return { added: added, changed: changed };
}
function pushDigestSig(items) {
  return items.map(function (it) { return idText(it.g.id) + (it.isNew ? 'a' : 'c'); }).join('|');
}
function savePushDigest() { return idbSet(PUSH_DIGEST_KEY, { date: pushDay, items: pushItems }); }
async function loadPushDigest() {
  var v = await idbGet(PUSH_DIGEST_KEY);
  if (!v || v.date !== todayDot() || !Array.isArray(v.items)) return [];
  return v.items.filter(function (it) { return it && it.g; });
}
function capPushByCategory(merged, max) {
  if (merged.length <= max) return merged;
  var groups = [], byKey = new Map();
  merged.forEach(function (it) {
    var k = it.g.cat || '';
    if (!byKey.has(k)) { byKey.set(k, []); groups.push(byKey.get(k)); }
    byKey.get(k).push(it);
  });
  var out = [];
  for (var r = 0; out.length < max; r++) {
    var gave = false;
    for (var i = 0; i < groups.length && out.length < max; i++) {
      if (groups[i][r]) { out.push(groups[i][r]); gave = true; }
    }
    if (!gave) break;
  }
  return out;
}
function pushEnabled() { return lsGet(PUSH_ON_KEY) !== '0'; }
function setPushEnabled(on) {
  if (on) lsDel(PUSH_ON_KEY);
  else lsSet(PUSH_ON_KEY, '0');
  syncPushBell();
}
function readSeen() {
  try { var v = JSON.parse(lsGet(PUSH_SEEN_KEY) || 'null'); return v && typeof v === 'object' ? v : null; } catch (e) { return null; }
}
function digestSeen() {
  var seen = readSeen();
  return !!seen && seen.date === todayDot() && seen.sig === pushDigestSig(pushItems);
}
function markSeen() { lsSet(PUSH_SEEN_KEY, JSON.stringify({ date: todayDot(), sig: pushDigestSig(pushItems) })); }
function syncPushBell() {
  var bell = $('#pushToggle'), on = pushEnabled();
  bell.classList.toggle('off', !on);
  bell.classList.toggle('unread', on && pushUnread);
  bell.title = !on ? '更新推送已关闭（左键查看 / 右键开启）'
    : (pushUnread ? '发现新游戏更新，点击查看（右键关闭推送）' : '更新推送（左键查看 / 右键关闭）');
  var sw = $('#pushSwitch');
  sw.classList.toggle('on', on);
  sw.setAttribute('aria-checked', on ? 'true' : 'false');
}
async function notifyPush(addedList, changedList, opts) {
  addedList = addedList || [];
  changedList = changedList || [];
  opts = opts || {};
  var today = todayDot();
  if (pushDay !== today) { pushItems = []; pushDay = today; }
  var fresh = [], taken = new Set();
  var addedIds = new Set(addedList.map(function (g) { return idText(g.id); }));
  addedList.forEach(function (g) {
    if (isUpdatedToday(g) && !taken.has(idText(g.id))) { taken.add(idText(g.id)); fresh.push({ g: g, isNew: true }); }
  });
  changedList.forEach(function (g) {
    var k = idText(g.id);
    if (isUpdatedToday(g) && !taken.has(k) && !addedIds.has(k)) { taken.add(k); fresh.push({ g: g, isNew: false }); }
  });
  pushItems = pushItems.filter(function (it) { return isUpdatedToday(it.g); });
  if (fresh.length) {
    pushItems = capPushByCategory(fresh.concat(pushItems.filter(function (it) { return !taken.has(idText(it.g.id)); })), PUSH_MAX);
    await savePushDigest();
  } else if (pushItems.length) {
    await savePushDigest();
  }
  if (!pushItems.length) return;
  var seen = digestSeen();
  if (!seen) pushUnread = true;
  syncPushBell();
  if (!pushEnabled() || seen) return;
  markSeen();
  setTimeout(autoPopup, opts.boot ? 2600 : 6000);
}
function autoPopup() {
  if (!pushEnabled() || document.hidden || isShown($('#pushModal'))) return;
  var others = ['dlModal', 'shareModal', 'groupModal', 'faqModal', 'noticeModal', 'bgModal'];
  if (others.some(function (id) { return isShown(document.getElementById(id)); })) return;
  openPushModal();
}
async function pushStartup(bootToday) {
  pushDay = todayDot();
  pushItems = (await loadPushDigest()).filter(function (it) { return isUpdatedToday(it.g); });
  if (state.data.remote) {
    if (pushItems.length) {
      var inBatch = new Set();
      if (bootToday) bootToday.added.concat(bootToday.changed).forEach(function (g) { inBatch.add(idText(g.id)); });
      var delisted = new Set();
      for (var i = 0; i < pushItems.length; i++) {
        var g = pushItems[i].g, k = idText(g.id);
        if (findGame(k) || inBatch.has(k)) continue;
        try {
          await API.getJson('/api/v1/public/games/' + encodeURIComponent(g.slug || '') + '?_t=' + Date.now());
        } catch (e) {
          if (/HTTP 404/.test(errText(e, ''))) delisted.add(k);
        }
      }
      if (delisted.size) {
        pushItems = pushItems.filter(function (it) { return !delisted.has(idText(it.g.id)); });
        await savePushDigest();
      }
    }
    await notifyPush(bootToday ? bootToday.added : [], bootToday ? bootToday.changed : [], { boot: true });
  } else if (pushItems.length) {
    if (!digestSeen()) pushUnread = true;
    syncPushBell();
  }
}
function pushDelist(ids) {
  if (!pushItems.length) return;
  pushItems = pushItems.filter(function (it) { return ids.has(idText(it.g.id)); });
  savePushDigest();
  syncPushBell();
}
function pushGroups() {
  var buckets = new Map(), order = [];
  pushItems.forEach(function (it) {
    var k = it.g.cat || '__other__';
    if (!buckets.has(k)) { buckets.set(k, []); order.push(k); }
    buckets.get(k).push(it);
  });
  var cats = (state.data && state.data.categories) || [];
  var keys = [];
  menuCategories().forEach(function (c) { if (buckets.has(c.slug) && keys.indexOf(c.slug) < 0) keys.push(c.slug); });
  order.forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
  return keys.map(function (k) {
    var c = cats.find(function (x) { return x && x.slug === k; });
    return { slug: k, name: k === '__other__' ? '其他资源' : (c ? c.name : '资源分类'), items: buckets.get(k) };
  });
}
function pushCountText(items) {
  var n = items.filter(function (it) { return it.isNew; }).length, c = items.length - n, parts = [];
  if (n) parts.push('新增 ' + n + ' 款');
  if (c) parts.push('更新 ' + c + ' 款');
  return parts.join(' · ');
}
function pushOverviewSub() {
  if (!pushItems.length) return '网站更新游戏后会自动弹窗提醒你';
  return todayDot() + ' · 共 ' + pushItems.length + ' 款更新，分布在 ' + pushGroups().length + ' 个分类，点击分类查看';
}
function openPushModal() {
  if (pushDay !== todayDot()) { pushItems = []; pushDay = todayDot(); }
  pushUnread = false;
  pushDetailCat = '';
  if (pushItems.length) markSeen();
  syncPushBell();
  $('#pushSub').textContent = pushOverviewSub();
  renderPushList();
  $('#pushModal').hidden = false;
}
function closePushModal() { $('#pushModal').hidden = true; }
function delay(i) { return 'animation-delay:' + Math.min(i * 0.05, 0.25).toFixed(2) + 's'; }
function renderPushList() {
  var list = $('#pushList');
  if (!pushItems.length) list.innerHTML = '<div class="push-empty">暂时没有新更新。<br>网站更新游戏时，会第一时间在这里提醒你。</div>';
  else renderPushOverview(pushGroups());
  list.scrollTop = 0;
}
function renderPushOverview(groups) {
  pushDetailCat = '';
  $('#pushList').innerHTML = groups.map(function (gp, i) {
    var hasNew = gp.items.some(function (it) { return it.isNew; });
    var covers = gp.items.slice(0, 3).filter(function (it) { return it.g.image; });
    var stack = covers.length ? covers.map(function (it) { return '<img loading="lazy" alt="" src="' + escHtml(it.g.image) + '">'; }).join('')
      : '<i class="push-cat-ic">' + (NAV_ICONS[gp.slug] || NAV_ICONS.fallback) + '</i>';
    return '<button class="push-cat' + (hasNew ? ' has-new' : '') + '" type="button" data-slug="' + escHtml(gp.slug) + '" style="' + delay(i) +
      '"><span class="push-stack">' + stack + '</span><span class="push-cat-main"><b>' + escHtml(gp.name) + '</b><small>' +
      escHtml(pushCountText(gp.items)) + '</small></span>' + (hasNew ? '<i class="push-new-dot" title="有新上架游戏"></i>' : '') +
      '<em class="push-count">' + gp.items.length + '</em><span class="push-chev">›</span></button>';
  }).join('');
  $('#pushList').scrollTop = 0;
}
function pushItemHtml(it, i) {
  var g = it.g, meta = [g.tag, g.size, g.date].filter(Boolean).join(' · ');
  return '<button class="push-item" type="button" data-id="' + escHtml(idText(g.id)) + '" style="' + delay(i) +
    '"><span class="push-cover"><img loading="lazy" alt="" src="' + escHtml(g.image) + '">' +
    '<i class="push-badge' + (it.isNew ? '' : ' upd') + '">' + (it.isNew ? 'NEW' : '更新') + '</i></span><span class="push-item-main"><b>' +
    escHtml(g.title) + '</b><small>' + escHtml(meta) + '</small></span><span class="push-chev">›</span></button>';
}
function renderPushCat(gp) {
  pushDetailCat = gp.slug;
  $('#pushList').innerHTML = '<div class="push-back"><button class="push-back-btn" type="button">‹ 全部分类</button><span>' +
    escHtml(gp.name) + ' · ' + gp.items.length + ' 款</span></div>' + gp.items.map(pushItemHtml).join('');
  $('#pushList').scrollTop = 0;
}
function removePushEntry(id) {
  pushHidden.add(id);
  lsSet(PUSH_HIDDEN_KEY, JSON.stringify(Array.from(pushHidden)));
  var entry = pushItems.find(function (it) { return idText(it.g.id) === id; });
  if (!entry) return;
  pushItems = pushItems.filter(function (it) { return it !== entry; });
  savePushDigest();
  syncPushBell();
  if (!pushItems.length) closePushModal();
  else { $('#pushSub').textContent = pushOverviewSub(); renderPushOverview(pushGroups()); }
  flashStatus('推送已更新', '「' + (entry.g.title || '该条目') + '」已从今日推送移除');
}
function bindPush() {
  var bell = $('#pushToggle');
  bell.addEventListener('click', openPushModal);
  bell.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    var on = !pushEnabled();
    setPushEnabled(on);
    flashStatus('更新推送', on ? '已开启，网站更新游戏时会自动弹窗提醒' : '已关闭，不再自动弹窗，可在铃铛里重新开启');
  });
  $('#pushSwitch').addEventListener('click', function () {
    var on = !pushEnabled();
    setPushEnabled(on);
    flashStatus('更新推送', on ? '已开启自动弹窗提醒' : '已关闭自动弹窗提醒');
  });
  $('#pushClose').addEventListener('click', closePushModal);
  $('#pushMask').addEventListener('click', closePushModal);
  var list = $('#pushList');
  // A cover that does not load is hidden. The page runs no inline handlers, and an
  // image's error does not bubble, so the list catches it on the way down.
  list.addEventListener('error', function (e) {
    if (e.target.matches && e.target.matches('.push-cover img')) e.target.style.display = 'none';
  }, true);
  list.addEventListener('click', function (e) {
    if (e.target.closest('.push-back-btn')) { $('#pushSub').textContent = pushOverviewSub(); renderPushOverview(pushGroups()); return; }
    var cat = e.target.closest('.push-cat');
    if (cat) {
      var gp = pushGroups().find(function (x) { return x.slug === cat.getAttribute('data-slug'); });
      if (gp) {
        $('#pushSub').textContent = gp.name + ' · ' + pushCountText(gp.items) + '，点击直达下载 · 右键移除';
        renderPushCat(gp);
      }
      return;
    }
    var row = e.target.closest('.push-item');
    if (!row) return;
    var g = findGame(row.getAttribute('data-id'));
    closePushModal();
    if (!g) return;
    if (Array.isArray(g.downloads) && g.downloads.length) openDlModal(g);
    else { openExternal(g.url); flashStatus(g.title, '该资源暂无网盘链接，已打开详情页'); }
  });
  list.addEventListener('contextmenu', function (e) {
    var row = e.target.closest('.push-item');
    if (!row) return;
    e.preventDefault();
    removePushEntry(idText(row.getAttribute('data-id')));
  });
  syncPushBell();
}

/* ---------- download dialog ---------- */

var dlmGame = null, dlmHideTimer = null;

function gameSig(g) {
  var v = function (x) { return x === undefined || x === null ? '\u0000' : String(x); };
  return v(g.title) + '|' + v(g.size) + '|' + (Array.isArray(g.downloads) ? g.downloads : []).map(function (d) {
    return v(d && d.name) + '=' + v(d && d.url);
  }).join(',');
}
function linkKind(url) {
  var u = String(url || '').toLowerCase();
  if (u.indexOf(QUARK_DOMAIN) >= 0) return 'quark';
  if (u.indexOf(BAIDU_DOMAIN) >= 0) return 'baidu';
  return 'plain';
}
function baiduCode(url) {
  var m = String(url || '').match(/[?&]pwd=([^&]*)/);
  return m ? m[1] : DEFAULT_PWD;
}
function rowNo(i) { return i + 1 < 10 ? '0' + (i + 1) : String(i + 1); }
function copyRowHtml(no, title, hint, url) {
  return '<div class="dlm-row"><span class="dlm-no">' + no + '</span><div class="dlm-row-main"><b>' + escHtml(title) +
    '</b><small>' + escHtml(hint) + '</small><div class="dlm-urlbox"><span class="dlm-url">' + escHtml(url) +
    '</span><button class="dlm-copy" type="button" data-url="' + escHtml(url) + '">复制链接</button></div></div></div>';
}
function renderDlLinks(g, sel) {
  var html = (Array.isArray(g.downloads) ? g.downloads : []).map(function (d, i) {
    var kind = linkKind(d.url);
    var qr = kind !== 'plain' && state.cat !== 'mods';
    var title, hint;
    if (qr && kind === 'quark') { title = '夸克网盘下载'; hint = '防损坏，手机扫码保存后电脑下载，请使用夸克app在右上角扫码获取'; }
    else if (qr) { title = '百度网盘下载'; hint = '防损坏，手机扫码保存后电脑下载，请使用百度app在右上角扫码获取-提取码' + baiduCode(d.url); }
    else { title = d.name || ''; hint = '复制链接后到对应网盘打开'; }
    var box = qr
      ? '<div class="dlm-urlbox has-qr"><img class="dlm-qr" loading="lazy" alt="二维码" src="' + escHtml(QR_BASE +
        '/v1/create-qr-code/?size=200x200&margin=10&data=' + encodeURIComponent(d.url || '')) + '"></div>'
      : '<div class="dlm-urlbox"><span class="dlm-url">' + escHtml(d.url) + '</span><button class="dlm-copy" type="button" data-url="' +
        escHtml(d.url) + '">复制链接</button></div>';
    return '<div class="dlm-row' + (i === sel ? ' hl' : '') + '"><span class="dlm-no">' + rowNo(i) + '</span><div class="dlm-row-main"><b>' +
      escHtml(title) + '</b><small>' + escHtml(hint) + '</small>' + box + '</div></div>';
  }).join('');
  $('#dlmLinks').innerHTML = html;
}
function dlMeta(g) { return [g.genre, g.size].filter(Boolean).join(' · '); }
function openDlModal(g) {
  if (!g || !Array.isArray(g.downloads) || !g.downloads.length) return;
  dlmGame = g;
  $('#dlmCover').src = g.image || '';
  $('#dlmTitle').textContent = g.title || '';
  $('#dlmMeta').textContent = dlMeta(g);
  $('#dlmNote').textContent = '链接失效时请到粉丝交流群反馈，后续统一补档。下载后请按安装说明操作。';
  renderDlLinks(g, 0);
  showFading($('#dlModal'), 'dl');
  verifyGameFresh(g);
}
async function verifyGameFresh(g) {
  if (!state.data || !state.data.remote || !g || !g.slug) return;
  var fresh;
  try { fresh = await API.fetchGameBySlug(g.slug); } catch (e) { return; }
  if (!fresh || gameSig(fresh) === gameSig(g)) return;
  if (dlmGame !== g || $('#dlModal').hidden) return;
  var sel = Math.min(currentDlSel(), Math.max(0, (fresh.downloads || []).length - 1));
  Object.assign(g, fresh);
  var list = state.data.games;
  for (var i = 0; i < list.length; i++) if (idText(list[i].id) === idText(g.id)) { list[i] = g; break; }
  renderDlLinks(g, sel);
  $('#dlmTitle').textContent = g.title || '';
  $('#dlmMeta').textContent = dlMeta(g);
  flashStatus('资源已更新', '「' + (g.title || '') + '」的下载链接已刷新为最新');
}
function closeDlModal() {
  dlmGame = null;
  hideFading($('#dlModal'), 'dl');
}
var fadeTimers = {};
// A closing dialog is hidden once its fade-out has played.
var FADE_OUT_MS = 200;
// Whether each fading dialog is meant to be open: a close that comes before the opening's
// frame must not be undone by that frame.
var fadeOpen = {};
function showFading(el, key) {
  fadeOpen[key] = true;
  el.hidden = false;
  clearTimeout(fadeTimers[key]);
  requestAnimationFrame(function () { if (fadeOpen[key]) el.classList.add('show'); });
}
function hideFading(el, key) {
  fadeOpen[key] = false;
  el.classList.remove('show');
  clearTimeout(fadeTimers[key]);
  fadeTimers[key] = setTimeout(function () { if (!fadeOpen[key]) el.hidden = true; }, FADE_OUT_MS);
}
async function copyText(t) {
  try {
    await navigator.clipboard.writeText(t);
    return true;
  } catch (e) {
    var ta = document.createElement('textarea');
    ta.value = t;
    ta.style.cssText = 'position:fixed;left:0;top:0;opacity:0;';
    document.body.appendChild(ta);
    ta.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e2) { ok = false; }
    ta.remove();
    return ok;
  }
}
function bindCopyButtons(container) {
  container.addEventListener('click', async function (e) {
    var b = e.target.closest('.dlm-copy');
    if (!b || !container.contains(b)) return;
    var ok = await copyText(b.getAttribute('data-url') || '');
    b.textContent = ok ? '已复制 ✓' : '复制失败';
    setTimeout(function () { b.textContent = '复制链接'; }, 1500);
  });
}

/* ---------- wish wall ---------- */

function fmtWishTime(text) {
  var t = text ? new Date(text).getTime() : NaN;
  if (isNaN(t)) return '';
  var d = new Date(t), p = function (n) { return n < 10 ? '0' + n : String(n); };
  return d.getFullYear() + '/' + (d.getMonth() + 1) + '/' + d.getDate() + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
}
async function loadWishes() {
  if (state.wishLoading) return;
  state.wishLoading = true;
  $('#wishList').innerHTML = '<div class="wish-empty">加载中…</div>';
  try {
    var list = await API.fetchWishes();
    state.wishes = Array.isArray(list) ? list.filter(function (w) { return w && typeof w === 'object'; }) : [];
    state.wishLoading = false;
    renderWishes();
  } catch (e) {
    if (!state.wishes) state.wishes = [];
    $('#wishList').innerHTML = '<div class="wish-empty">加载失败，请检查网络后重进本页</div>';
    state.wishLoading = false;
  }
}
function renderWishes() {
  var list = state.wishes || [];
  $('#wishTotal').textContent = list.length ? list.length + ' 条' : '';
  if (!list.length) { $('#wishList').innerHTML = '<div class="wish-empty">还没有愿望，来抢第一个沙发</div>'; return; }
  $('#wishList').innerHTML = list.map(function (w) {
    return '<div class="wish-item"><div class="wish-item-head"><b>' + escHtml(w.nickname || '游客') + '</b><span>' +
      escHtml(fmtWishTime(w.created_at)) + '</span></div><p>' + escHtml(w.content) + '</p></div>';
  }).join('');
}
function bindWish() {
  var input = $('#wishInput'), btn = $('#wishSubmitBtn');
  input.addEventListener('input', function () { $('#wishCount').textContent = input.value.length + '/300'; });
  btn.addEventListener('click', async function () {
    var text = input.value.trim();
    if (!text) { input.focus(); return; }
    if (state.wishSubmitting) return;
    state.wishSubmitting = true;
    btn.disabled = true;
    btn.textContent = '提交中…';
    try {
      await API.submitWish(text);
      input.value = '';
      $('#wishCount').textContent = '0/300';
      flashStatus('许愿成功', '愿望已提交，后续会统一整理处理');
      await loadWishes();
    } catch (e) {
      flashStatus('提交失败', '网络异常，请稍后再试');
    } finally {
      btn.disabled = false;
      btn.textContent = '匿名提交';
      state.wishSubmitting = false;
    }
  });
}

/* ---------- floating balls, documents, share, links, window controls ---------- */

function openExternal(url) {
  if (!url) return;
  try {
    if (SHELL && SHELL.opener && typeof SHELL.opener.openUrl === 'function') { Promise.resolve(SHELL.opener.openUrl(url)).catch(function () {}); return; }
    if (SHELL && typeof SHELL.openUrl === 'function') { Promise.resolve(SHELL.openUrl(url)).catch(function () {}); return; }
    window.open(url, '_blank');
  } catch (e) {
    /* a refused address shows nothing */
  }
}
function makeFabBallDraggable(ball, onTap) {
  var g = null;
  ball.addEventListener('pointerdown', function (e) {
    g = { x: e.clientX, y: e.clientY, moved: false };
    try { ball.setPointerCapture(e.pointerId); } catch (err) { /* the press still counts */ }
  });
  ball.addEventListener('pointermove', function (e) {
    if (!g) return;
    var dx = e.clientX - g.x, dy = e.clientY - g.y;
    if (Math.abs(dx) + Math.abs(dy) <= 4) return;
    if (!g.moved) { g.moved = true; ball.classList.add('dragging'); }
    var r = ball.getBoundingClientRect();
    ball.style.left = Math.round(r.left + dx) + 'px';
    ball.style.top = Math.round(r.top + dy) + 'px';
    ball.style.right = 'auto';
    ball.style.bottom = 'auto';
    g.x = e.clientX;
    g.y = e.clientY;
  });
  ball.addEventListener('pointerup', function () {
    var tap = g && !g.moved;
    g = null;
    ball.classList.remove('dragging');
    if (tap) onTap();
  });
  ball.addEventListener('pointercancel', function () { g = null; ball.classList.remove('dragging'); });
}
function docDialog(modal, frame, url, closeBtn, mask) {
  var close = function () { $(modal).hidden = true; };
  $(closeBtn).addEventListener('click', close);
  $(mask).addEventListener('click', close);
  return function () {
    var f = $(frame), src = f.getAttribute('src');
    if (!src || src === 'about:blank') f.setAttribute('src', url);
    $(modal).hidden = false;
  };
}
async function launchModManager() {
  try {
    await shellInvoke('launch_mod_manager', {});
    flashStatus('Korvel', '已启动');
  } catch (e) {
    flashStatus('启动失败', errText(e, '启动失败'));
  }
}
function closeShare() { hideFading($('#shareModal'), 'share'); }
function openShare() {
  $('#shareList').innerHTML = copyRowHtml('01', '迅雷网盘', '复制链接后到迅雷 APP 打开', SHARE_URL);
  showFading($('#shareModal'), 'share');
}
function setupModalDragging() {
  document.querySelectorAll('.dl-modal').forEach(function (modal) {
    var panel = modal.querySelector('.bgm-panel, .dlm-panel');
    if (!panel || panel.dataset.dragBound === '1') return;
    var handles = panel.querySelectorAll('.bgm-title, .dlm-head, .dlm-eyebrow, .push-head');
    if (!handles.length) return;
    panel.dataset.dragBound = '1';
    new MutationObserver(function () {
      if (modal.hidden) ['position', 'left', 'top', 'transform', 'margin'].forEach(function (p) { panel.style[p] = ''; });
    }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
    handles.forEach(function (h) {
      var drag = null;
      h.addEventListener('pointerdown', function (e) {
        if (!e.isPrimary || e.button !== 0) return;
        if (e.target.closest('.dlm-close, button, a, input, select, textarea, iframe, [contenteditable]')) return;
        e.preventDefault();
        var mr = modal.getBoundingClientRect(), pr = panel.getBoundingClientRect();
        drag = { x: e.clientX, y: e.clientY, left: pr.left - mr.left, top: pr.top - mr.top, w: mr.width, h: mr.height,
          transition: panel.style.transition };
        panel.style.transition = 'none';
        panel.style.position = 'absolute';
        panel.style.margin = '0';
        panel.style.transform = 'none';
        panel.style.left = drag.left + 'px';
        panel.style.top = drag.top + 'px';
        document.body.classList.add('is-modal-dragging');
        drag.guard = document.createElement('div');
        drag.guard.className = 'modal-drag-guard';
        document.body.appendChild(drag.guard);
        try { h.setPointerCapture(e.pointerId); } catch (err) { /* dragging still follows */ }
      });
      h.addEventListener('pointermove', function (e) {
        if (!drag) return;
        var left = drag.left + e.clientX - drag.x, top = drag.top + e.clientY - drag.y;
        left = Math.min(Math.max(left, 88 - panel.offsetWidth), drag.w - 88);
        top = Math.min(Math.max(top, 88 - panel.offsetHeight), drag.h - 88);
        panel.style.left = left + 'px';
        panel.style.top = top + 'px';
      });
      var end = function (e) {
        if (!drag) return;
        panel.style.transition = drag.transition;
        document.body.classList.remove('is-modal-dragging');
        drag.guard.remove();
        try { h.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
        drag = null;
      };
      h.addEventListener('pointerup', end);
      h.addEventListener('pointercancel', end);
    });
  });
}
function bindWindowControls() {
  if (!SHELL || !SHELL.window) return;
  var w = SHELL.window;
  var call = function (f) { try { Promise.resolve(f()).catch(function () {}); } catch (e) { /* not reported */ } };
  $('#btnMin').addEventListener('click', function () { call(w.minimize); });
  $('#btnMax').addEventListener('click', function () { call(w.toggleMaximize); });
  $('#btnClose').addEventListener('click', function () { call(w.close); });
  var bar = $('.titlebar');
  // A mouse press, not a pointer press: only its detail counts the clicks, and the second press
  // of a double click must not start a drag.
  bar.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target.closest('[data-drag-region]') || e.target.closest('.tb-controls')) return;
    if (e.detail > 1) return;
    if (w.startDragging) call(w.startDragging);
  });
  bar.addEventListener('dblclick', function (e) {
    if (!e.target.closest('[data-drag-region]') || e.target.closest('.tb-controls')) return;
    call(w.toggleMaximize);
  });
}

/* ---------- appearance and wallpaper ---------- */

function wpDisplayName(name) { return String(name || '').replace(/^\d+_/, ''); }
function applyWallpaper(path) {
  var layer = app.querySelector('.wp-layer');
  if (!path) {
    if (layer) layer.remove();
    app.classList.remove('wp-on');
    $('#bgPickBtn').textContent = '选择背景';
    updateWpGallerySel();
    return;
  }
  if (!layer) {
    layer = document.createElement('div');
    layer.className = 'wp-layer';
    layer.innerHTML = '<div class="wp-scrim"></div>';
    app.insertBefore(layer, app.firstChild);
  }
  var old = layer.querySelector('.wp-media');
  if (old) old.remove();
  var img = WP_IMG_RE.test(path);
  var el = document.createElement(img ? 'img' : 'video');
  el.className = 'wp-media';
  if (!img) {
    el.autoplay = el.loop = el.muted = el.defaultMuted = el.playsInline = true;
    var told = false;
    el.addEventListener('canplay', function () {
      if (told) return;
      told = true;
      flashStatus('动态壁纸', '动态壁纸已开始播放');
    });
  }
  el.addEventListener('error', function () {
    lsDel('zub_wp');
    applyWallpaper(null);
    flashStatus('动态壁纸', '该壁纸格式无法解码，请换 H.264 编码的 mp4 / webm 或图片');
  });
  el.src = fileSrc(path);
  layer.insertBefore(el, layer.firstChild);
  app.classList.add('wp-on');
  $('#bgPickBtn').textContent = '更换背景';
  applyWallDim();
  updateWpGallerySel();
}
async function pickWallpaper() {
  if (!SHELL || !SHELL.dialog || typeof SHELL.dialog.open !== 'function') {
    flashStatus('动态壁纸', '请在桌面应用中选择壁纸文件');
    return;
  }
  var chosen;
  try {
    chosen = await SHELL.dialog.open({
      title: '选择壁纸（图片 / 视频 / GIF 均可）', multiple: false,
      filters: [{ name: '壁纸（图片 / 视频 / GIF）', extensions: ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'mp4', 'webm', 'mkv', 'mov', 'avi'] }]
    });
  } catch (e) {
    return;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (chosen && typeof chosen === 'object') chosen = chosen.path;
  if (!chosen) return;
  var path = chosen, saved = true;
  try {
    path = await shellInvoke('import_wallpaper', { src: chosen });
  } catch (e) {
    saved = false;
    path = chosen;
    flashStatus('壁纸', '保存到壁纸库失败：' + errText(e, '') + '（本次仍可临时使用）');
  }
  lsSet('zub_wp', path);
  applyWallpaper(path);
  if (saved) flashStatus('壁纸', WP_IMG_RE.test(path) ? '静态壁纸已应用，已存入壁纸库' : '动态壁纸加载中…已存入壁纸库');
  refreshWpGallery();
}
async function listWallpapers() {
  if (!SHELL) return [];
  try {
    var v = await shellInvoke('list_wallpapers', {});
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}
async function refreshWpGallery() {
  var gal = $('#wpGallery');
  if (!gal) return;
  var items = await listWallpapers();
  gal.innerHTML = items.map(function (it) {
    var url = escHtml(fileSrc(it.path)), name = escHtml(wpDisplayName(it.name));
    var preview = WP_IMG_RE.test(it.path) ? '<img alt="" src="' + url + '">'
      : '<video muted preload="metadata" playsinline src="' + url + '"></video><span class="wp-thumb-play">▶</span>';
    return '<div class="wp-thumb-wrap"><button class="wp-thumb recent" type="button" data-wp="' + escHtml(it.path) + '" title="' + name + '">' +
      preview + '<em>' + name + '</em><i class="wp-thumb-check">✓</i></button><button class="wp-thumb-del" type="button" data-del="' +
      escHtml(it.path) + '" title="删除此壁纸" aria-label="删除此壁纸">−</button></div>';
  }).join('');
  if (gal.dataset.bound !== '1') {
    gal.dataset.bound = '1';
    gal.addEventListener('click', async function (e) {
      var del = e.target.closest('.wp-thumb-del');
      if (del) {
        var p = del.getAttribute('data-del');
        try {
          await shellInvoke('delete_wallpaper', { path: p });
          if (lsGet('zub_wp') === p) { lsDel('zub_wp'); applyWallpaper(null); }
          flashStatus('壁纸', '已删除「' + wpDisplayName(p.split(/[\\/]/).pop()) + '」');
          refreshWpGallery();
        } catch (err) {
          flashStatus('壁纸', '删除失败：' + errText(err, ''));
        }
        return;
      }
      var pick = e.target.closest('.wp-thumb');
      if (pick && pick.getAttribute('data-wp')) {
        lsSet('zub_wp', pick.getAttribute('data-wp'));
        applyWallpaper(pick.getAttribute('data-wp'));
      }
    });
  }
  updateWpGallerySel();
}
function updateWpGallerySel() {
  var cur = lsGet('zub_wp') || '';
  document.querySelectorAll('.wp-thumb').forEach(function (t) { t.classList.toggle('on', t.getAttribute('data-wp') === cur); });
}
function storedBrightness() {
  var v = lsGet('zub_wp_dim');
  return v === null || v === '' || isNaN(Number(v)) ? 85 : Number(v);
}
function setWpProtect(s) {
  s = Math.min(100, Math.max(0, Math.round(Number(s) || 0)));
  var slider = $('#bgmDim'), pct = s.toFixed(1);
  slider.value = String(s);
  slider.style.background = 'linear-gradient(to right, var(--acc) 0%, var(--acc) ' + pct + '%, var(--apanel2) ' + pct + '%, var(--apanel2) 100%)';
  $('#bgmDimVal').textContent = s + '%';
  lsSet('zub_wp_dim', String(100 - s));
  applyWallDim();
}
function applyWallDim() {
  var scrim = app.querySelector('.wp-scrim');
  if (!scrim) return;
  var a = (100 - storedBrightness()) / 100 * 0.85;
  scrim.style.background = 'rgba(5, 9, 18, ' + a.toFixed(3) + ')';
}
function applyTextMode(mode) {
  lsSet('zub_wp_text', mode);
  app.classList.toggle('wp-text-dark', mode === 'dark');
  app.classList.toggle('wp-text-light', mode === 'light');
  $('#bgmContrastHint').textContent = mode === 'dark' ? '深色文字：壁纸上覆盖浅色保护层'
    : mode === 'light' ? '浅色文字：壁纸上覆盖深色保护层' : '自动：根据壁纸亮度选择保护层';
  applyWallDim();
}
function restoreTextMode() {
  var mode = lsGet('zub_wp_text') || 'auto';
  document.querySelectorAll('#bgmSeg button').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-mode') === mode); });
  applyTextMode(mode);
}
var fxLayer = null;
function drawClock() {
  var d = new Date(), p = function (n) { return n < 10 ? '0' + n : String(n); };
  var wd = ['日', '一', '二', '三', '四', '五', '六'][d.getDay()];
  $('#wpClock').innerHTML = '<div class="wpc-time">' + p(d.getHours()) + '<span class="wpc-colon">:</span>' + p(d.getMinutes()) +
    '<small>' + p(d.getSeconds()) + '</small></div><div class="wpc-date">' + d.getFullYear() + '年' + (d.getMonth() + 1) + '月' +
    d.getDate() + '日 · 星期' + wd + '</div>';
}
function ensureFxLayer() {
  if (fxLayer) return fxLayer;
  fxLayer = document.createElement('div');
  fxLayer.className = 'wp-fx';
  fxLayer.id = 'wpFx';
  fxLayer.hidden = true;
  fxLayer.innerHTML = '<div class="wp-clock" id="wpClock" hidden></div>';
  app.appendChild(fxLayer);
  drawClock();
  setInterval(drawClock, 1000);
  return fxLayer;
}
function applyFx() {
  if (lsGet('zub_fx_clock') !== '1') {
    var l = $('#wpFx');
    if (l) l.hidden = true;
    return;
  }
  ensureFxLayer().hidden = false;
  $('#wpClock').hidden = false;
}
function hexToHue(hex) {
  var r = parseInt(hex.slice(1, 3), 16) / 255, g = parseInt(hex.slice(3, 5), 16) / 255, b = parseInt(hex.slice(5, 7), 16) / 255;
  var max = Math.max(r, g, b), min = Math.min(r, g, b);
  if (max === min) return 0;
  var d = max - min, h;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return Math.round(h * 60);
}
function applyPreset(name) {
  app.removeAttribute('style');
  app.setAttribute('data-accent', name);
}
function applyCustomTheme(hex) {
  var h = hexToHue(hex), k = (h + 45) % 360;
  app.removeAttribute('data-accent');
  var vars = {
    '--abg': 'hsl(' + h + ' 42% 7%)', '--apanel': 'hsl(' + h + ' 38% 11%)', '--apanel2': 'hsl(' + h + ' 36% 16%)',
    '--aborder': 'hsl(' + h + ' 70% 62% / 0.16)', '--atext': 'hsl(' + h + ' 35% 93%)', '--amut': 'hsl(' + h + ' 22% 66%)',
    '--acc': 'hsl(' + h + ' 85% 62%)', '--acc2': 'hsl(' + k + ' 78% 64%)', '--accsoft': 'hsl(' + h + ' 85% 62% / 0.14)',
    '--onacc': 'hsl(' + h + ' 45% 8%)'
  };
  Object.keys(vars).forEach(function (v) { app.style.setProperty(v, vars[v]); });
}
function markThemeOpt(v) {
  document.querySelectorAll('.bgm-dd-opt').forEach(function (o) { o.classList.toggle('on', o.getAttribute('data-v') === v); });
}
async function restoreWallpaper() {
  restoreTextMode();
  setWpProtect(100 - storedBrightness());
  var stored = lsGet('zub_wp');
  if (stored) { applyWallpaper(stored); applyFx(); return; }
  if (SHELL) {
    try {
      var items = await shellInvoke('list_wallpapers', {});
      if (Array.isArray(items) && items.length && !lsGet('zub_wp')) {
        lsSet('zub_wp', items[0].path);
        applyWallpaper(items[0].path);
      }
    } catch (e) {
      /* the page's own background stays */
    }
  }
  applyFx();
}
function bindAppearance() {
  var modal = $('#bgModal');
  $('#bgBtn').addEventListener('click', function () { modal.hidden = false; refreshWpGallery(); });
  $('#bgmClose').addEventListener('click', function () { modal.hidden = true; });
  $('#bgmMask').addEventListener('click', function () { modal.hidden = true; });
  $('#bgPickBtn').addEventListener('click', pickWallpaper);
  $('#bgClearBtn').addEventListener('click', function () {
    lsDel('zub_wp');
    applyWallpaper(null);
    flashStatus('自定义背景', '已关闭背景');
  });
  $('#bgmDim').addEventListener('input', function (e) { setWpProtect(e.target.value); });
  document.querySelectorAll('#bgmSeg button').forEach(function (b) {
    b.addEventListener('click', function () {
      document.querySelectorAll('#bgmSeg button').forEach(function (x) { x.classList.toggle('on', x === b); });
      applyTextMode(b.getAttribute('data-mode'));
    });
  });
  document.querySelectorAll('.fx-toggle').forEach(function (t) {
    var k = t.getAttribute('data-k');
    var show = function () { var on = lsGet(k) === '1'; t.textContent = on ? '已开启' : '已关闭'; t.classList.toggle('on', on); };
    show();
    t.addEventListener('click', function () {
      if (lsGet(k) === '1') lsDel(k); else lsSet(k, '1');
      show();
      applyFx();
    });
  });
  var dd = $('#bgmDd');
  $('#bgmDdBtn').addEventListener('click', function (e) { e.stopPropagation(); dd.hidden = !dd.hidden; });
  document.addEventListener('click', function (e) { if (!dd.hidden && !e.target.closest('.bgm-theme')) dd.hidden = true; });
  document.querySelectorAll('.bgm-dd-opt').forEach(function (o) {
    o.addEventListener('click', function () {
      var v = o.getAttribute('data-v');
      if (v === 'custom') {
        var c = $('#bgmColor');
        if (c.showPicker) { try { c.showPicker(); } catch (e) { c.click(); } } else c.click();
        dd.hidden = true;
        return;
      }
      $('#bgmDdLabel').textContent = o.querySelector('span').textContent;
      $('#bgmSwatch').style.background = THEME_SW[v];
      applyPreset(v);
      markThemeOpt(v);
      dd.hidden = true;
    });
  });
  $('#bgmColor').addEventListener('input', function (e) {
    var hex = e.target.value;
    $('#bgmSwatch').style.background = hex;
    $('#bgmCustomDot').style.background = hex;
    $('#bgmDdLabel').textContent = '自定义';
    applyCustomTheme(hex);
    markThemeOpt('custom');
  });
}

/* ---------- bindings ---------- */

var commonBound = false;
function bindCommon() {
  if (commonBound) return;
  commonBound = true;
  $('#nav').addEventListener('click', function (e) {
    var item = e.target.closest('.nav-item[data-cat]');
    if (!item) return;
    var key = item.getAttribute('data-cat');
    markNav(key);
    setCategory(key, (item.getAttribute('data-label') || item.querySelector('span').textContent).trim());
  });
  $('#chips').addEventListener('click', function (e) {
    var chip = e.target.closest('.chip');
    if (!chip) return;
    document.querySelectorAll('#chips .chip').forEach(function (c) { c.classList.toggle('on', c === chip); });
    state.range = Number(chip.getAttribute('data-range'));
    state.page = 1;
    renderGames();
  });
  $('#searchInput').addEventListener('input', function (e) {
    state.keyword = e.target.value.trim();
    clearTimeout(searchTimer);
    searchTimer = setTimeout(doSearch, 350);
  });
  $('#gameGrid').addEventListener('click', function (e) {
    var fav = e.target.closest('.fav-btn[data-fav]');
    if (fav) { e.stopPropagation(); toggleFav(fav); return; }
    var card = e.target.closest('.card');
    if (!card) return;
    var g = cardRecord(card.getAttribute('data-id'));
    if (!g) return;
    if (Array.isArray(g.downloads) && g.downloads.length) openDlModal(g);
    else { openExternal(g.url); flashStatus(g.title, '该资源暂无网盘链接，已打开详情页'); }
  });
  window.addEventListener('resize', alignSearchRow);
  app.addEventListener('click', function (e) {
    var a = e.target.closest('a[target="_blank"]');
    if (!a) return;
    e.preventDefault();
    openExternal(a.href);
  });
  bindCopyButtons($('#dlmLinks'));
  bindCopyButtons($('#shareList'));
  $('#dlmAction').addEventListener('click', closeDlModal);
  $('#dlmClose').addEventListener('click', closeDlModal);
  $('#dlmMask').addEventListener('click', closeDlModal);
  $('#shareClose').addEventListener('click', closeShare);
  $('#shareMask').addEventListener('click', closeShare);
  $('#shareBtn').addEventListener('click', openShare);
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    if (isShown($('#dlModal'))) closeDlModal();
    if (isShown($('#shareModal'))) closeShare();
    if (isShown($('#pushModal'))) closePushModal();
    ['#groupModal', '#faqModal', '#noticeModal', '#bgModal'].forEach(function (s) { $(s).hidden = true; });
  });
  makeFabBallDraggable($('#faqBall'), docDialog('#faqModal', '#faqFrame', FAQ_URL, '#faqClose', '#faqMask'));
  makeFabBallDraggable($('#noticeBall'), docDialog('#noticeModal', '#noticeFrame', NOTICE_URL, '#noticeClose', '#noticeMask'));
  makeFabBallDraggable($('#modBall'), launchModManager);
  $('#groupBtn').addEventListener('click', docDialog('#groupModal', '#groupFrame', GROUP_URL, '#groupClose', '#groupMask'));
  setupModalDragging();
  bindWindowControls();
  bindPush();
  bindWish();
  bindAppearance();
}

boot();
