/* The change probe: a cheap look at the newest entries that brings changes in between full passes. */
import { $, flashStatus, GAMES_KEY, idText, PROBE_BASE, PROBE_HIDDEN_BASE, PROBE_JITTER, state } from './core.js';
import { renderBanners, renderGames, renderNotices, updateTotalBadge } from './browse.js';
import { backgroundSync, syncGuard } from './sync.js';
import { notifyPush } from './push.js';
import { currentDlSel, dlmGame, gameSig, renderDlLinks } from './download.js';

export var probeSig = null, probeWatching = false, probeBusy = false;

export function listFingerprint(list) {
  return (list || []).slice(0, 60).map(function (g) {
    return g.id + ':' + (g.updatedAt || '') + ':' + (Array.isArray(g.downloads) ? g.downloads : []).map(function (d) { return d.url; }).join(',');
  }).join('|');
}
export function siteFingerprint() {
  var d = state.data || {};
  return listFingerprint(d.games) + '#' + JSON.stringify(d.banners || []) + '#' + JSON.stringify(d.notices || []);
}
export function nextProbeDelay(hidden) {
  var base = hidden ? PROBE_HIDDEN_BASE : PROBE_BASE;
  return Math.round(base * (1 + (2 * Math.random() - 1) * PROBE_JITTER));
}
export function scheduleProbe() {
  setTimeout(async function () {
    await probeTick();
    scheduleProbe();
  }, ZUB_TEST.probeDelay || nextProbeDelay(document.hidden));
}
export function startAutoWatch() {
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
export async function probeTick() {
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
export async function applyProbeData(latest) {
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
