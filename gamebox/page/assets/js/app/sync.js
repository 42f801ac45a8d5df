/* Full synchronisation: every page of the catalogue, and the removal of what the service delisted. */
import { errText, flashStatus, GAMES_KEY, idText, state, SYNC_PAINT_MS, SYNC_TTL } from './core.js';
import { renderGames, updateTotalBadge } from './browse.js';
import { pushDelist, pushItems } from './push.js';

export var syncGuard = null;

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
