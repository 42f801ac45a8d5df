/* Page start, the cache merge and reconnection: the one module that calls the others to begin. */
import { flashStatus, GAMES_KEY, idText, MERGE_HEAD, state } from './core.js';
import {
  alignSearchRow, buildNav, readFavs, renderBanners, renderGames, renderNotices, updateFavBadge, updateTotalBadge
} from './browse.js';
import { backgroundSync } from './sync.js';
import { startAutoWatch } from './probe.js';
import { deriveTodaysUpdates, pushStartup } from './push.js';
import { restoreWallpaper } from './appearance.js';
import { bindCommon } from './bindings.js';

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
