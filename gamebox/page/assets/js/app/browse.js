/* Browsing: the menu, the grid, the pager, search and favourites. */
import { $, escHtml, findGame, flashStatus, idText, lsGet, lsSet, NAV_ICONS, STAR_SVG, state } from './core.js';
import { loadWishes } from './wish.js';

export function navItemHtml(key, label, icon, extra) {
  return '<div class="nav-item" data-cat="' + escHtml(key) + '"' + (extra || '') + '><i class="ni">' +
    (NAV_ICONS[icon] || NAV_ICONS.fallback) + '</i><span>' + escHtml(label) + '</span>' +
    (key === 'fav' ? '<em id="favBadge" class="nav-badge" hidden>0</em>' : '') + '</div>';
}

export function menuCategories() {
  return ((state.data && state.data.categories) || []).filter(function (c) { return c && c.show_in_menu !== false; });
}

export function buildNav() {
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

export function markNav(key) {
  document.querySelectorAll('#nav .nav-item').forEach(function (el) {
    el.classList.toggle('on', el.getAttribute('data-cat') === key);
  });
}

export function updateFavBadge() {
  var b = $('#favBadge');
  if (!b) return;
  b.textContent = String(state.favs.length);
  b.hidden = state.favs.length === 0;
}

export function alignSearchRow() {
  var overlay = $('#heroOverlay'), hero = $('#hero');
  var items = document.querySelectorAll('#nav .nav-item');
  if (overlay && hero && items[1]) {
    var top = Math.max(12, items[1].getBoundingClientRect().top - hero.getBoundingClientRect().top);
    overlay.style.top = top + 'px';
    overlay.dataset.top = String(top);
  }
  applyHeroCollapse();
}

export function applyHeroCollapse() {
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

export function renderBanners() { /* the page shows no banners */ }
export function renderNotices() { /* the page shows no announcements */ }
export function toggleNoticePop() { /* there is no announcement panel */ }
export function updateTotalBadge() { /* there is no total badge */ }

export function getFilteredGames() {
  var list = (state.data && state.data.games) || [];
  var kw = state.keyword.toLowerCase();
  return list.filter(function (g) {
    if (state.cat !== 'all' && g.cat !== state.cat) return false;
    if (state.range > 0 && !(g.days <= state.range)) return false;
    if (kw && String(g.title || '').toLowerCase().indexOf(kw) < 0) return false;
    return true;
  });
}

export function getFavGames() {
  return state.favs.map(function (f) { return findGame(f.id) || f; });
}

export function isFav(id) {
  var key = idText(id);
  return state.favs.some(function (f) { return idText(f.id) === key; });
}

export function cardHtml(g) {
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

export function renderGames() {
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

export function renderPager(totalPages) {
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

export function scrollTop() { var s = $('.scroll-area'); if (s) s.scrollTop = 0; }

export function setCategory(cat, label) {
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

export var searchTimer = null;
// Typing searches once it pauses.
export function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(doSearch, 350);
}
export async function doSearch() {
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
export function cardRecord(id) {
  var g = findGame(id);
  if (g) return g;
  var key = idText(id);
  var pools = [state.searchResults || [], state.favs];
  for (var i = 0; i < pools.length; i++) {
    for (var j = 0; j < pools[i].length; j++) if (idText(pools[i][j].id) === key) return pools[i][j];
  }
  return null;
}

export function saveFavs() { lsSet('zub_favs', JSON.stringify(state.favs)); }

export function toggleFav(btn) {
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

export function readFavs() {
  try {
    var v = JSON.parse(lsGet('zub_favs') || '[]');
    return Array.isArray(v) ? v.filter(function (f) { return f && typeof f === 'object'; }) : [];
  } catch (e) {
    return [];
  }
}
