/* Page start, the cache merge, full synchronisation and reconnection. */
import { errText, flashStatus, GAMES_KEY, idText, MERGE_HEAD, state, SYNC_PAINT_MS, SYNC_TTL } from './core.js';
import {
  alignSearchRow, buildNav, readFavs, renderBanners, renderGames, renderNotices, updateFavBadge, updateTotalBadge
} from './browse.js';
import { startAutoWatch } from './probe.js';
import { deriveTodaysUpdates, pushDelist, pushItems, pushStartup } from './push.js';
import { restoreWallpaper } from './appearance.js';
import { bindCommon } from './bindings.js';

export var syncGuard = null;

export async function boot() {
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

export function retryRemote(n) {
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

export async function backgroundSync(force) {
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
export async function removeDelisted(remoteIds) {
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
