/* Today's updates: the digest of entries updated today, the bell and the push dialog. */
import {
  $, errText, escHtml, findGame, flashStatus, idText, isShown, lsDel, lsGet, lsSet, NAV_ICONS, PUSH_DIGEST_KEY,
  PUSH_HIDDEN_KEY, PUSH_MAX, PUSH_ON_KEY, PUSH_SEEN_KEY, state
} from './core.js';
import { menuCategories } from './browse.js';
import { openDlModal } from './download.js';
import { openExternal } from './shell.js';

export var pushItems = [], pushDay = '', pushUnread = false, pushDetailCat = '';
export var pushHidden = (function () {
  try {
    var v = JSON.parse(lsGet(PUSH_HIDDEN_KEY) || '[]');
    return new Set(Array.isArray(v) ? v.map(idText) : []);
  } catch (e) {
    return new Set();
  }
})();

export function dayText(d) { return d.getFullYear() + '.' + (d.getMonth() + 1) + '.' + d.getDate(); }
export function todayDot() { return dayText(new Date()); }
export function isUpdatedToday(g) {
  if (!g || pushHidden.has(idText(g.id))) return false;
  var today = todayDot();
  if (g.date === today) return true;
  if (g.updatedAt) {
    var t = new Date(g.updatedAt).getTime();
    if (!isNaN(t) && dayText(new Date(t)) === today) return true;
  }
  return false;
}
export function deriveTodaysUpdates(games) {
  var added = [], changed = [], today = todayDot();
  (games || []).forEach(function (g) {
    if (g.date === today) added.push(g);
    else if (isUpdatedToday(g)) changed.push(g);
  });
  return { added: added, changed: changed };
}
export function pushDigestSig(items) {
  return items.map(function (it) { return idText(it.g.id) + (it.isNew ? 'a' : 'c'); }).join('|');
}
export function savePushDigest() { return idbSet(PUSH_DIGEST_KEY, { date: pushDay, items: pushItems }); }
export async function loadPushDigest() {
  var v = await idbGet(PUSH_DIGEST_KEY);
  if (!v || v.date !== todayDot() || !Array.isArray(v.items)) return [];
  return v.items.filter(function (it) { return it && it.g; });
}
export function capPushByCategory(merged, max) {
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
export function pushEnabled() { return lsGet(PUSH_ON_KEY) !== '0'; }
export function setPushEnabled(on) {
  if (on) lsDel(PUSH_ON_KEY);
  else lsSet(PUSH_ON_KEY, '0');
  syncPushBell();
}
export function readSeen() {
  try { var v = JSON.parse(lsGet(PUSH_SEEN_KEY) || 'null'); return v && typeof v === 'object' ? v : null; } catch (e) { return null; }
}
export function digestSeen() {
  var seen = readSeen();
  return !!seen && seen.date === todayDot() && seen.sig === pushDigestSig(pushItems);
}
export function markSeen() { lsSet(PUSH_SEEN_KEY, JSON.stringify({ date: todayDot(), sig: pushDigestSig(pushItems) })); }
export function syncPushBell() {
  var bell = $('#pushToggle'), on = pushEnabled();
  bell.classList.toggle('off', !on);
  bell.classList.toggle('unread', on && pushUnread);
  bell.title = !on ? '更新推送已关闭（左键查看 / 右键开启）'
    : (pushUnread ? '发现新游戏更新，点击查看（右键关闭推送）' : '更新推送（左键查看 / 右键关闭）');
  var sw = $('#pushSwitch');
  sw.classList.toggle('on', on);
  sw.setAttribute('aria-checked', on ? 'true' : 'false');
}
export async function notifyPush(addedList, changedList, opts) {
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
export function autoPopup() {
  if (!pushEnabled() || document.hidden || isShown($('#pushModal'))) return;
  var others = ['dlModal', 'shareModal', 'groupModal', 'faqModal', 'noticeModal', 'bgModal'];
  if (others.some(function (id) { return isShown(document.getElementById(id)); })) return;
  openPushModal();
}
export async function pushStartup(bootToday) {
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
export function pushDelist(ids) {
  if (!pushItems.length) return;
  pushItems = pushItems.filter(function (it) { return ids.has(idText(it.g.id)); });
  savePushDigest();
  syncPushBell();
}
export function pushGroups() {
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
export function pushCountText(items) {
  var n = items.filter(function (it) { return it.isNew; }).length, c = items.length - n, parts = [];
  if (n) parts.push('新增 ' + n + ' 款');
  if (c) parts.push('更新 ' + c + ' 款');
  return parts.join(' · ');
}
export function pushOverviewSub() {
  if (!pushItems.length) return '网站更新游戏后会自动弹窗提醒你';
  return todayDot() + ' · 共 ' + pushItems.length + ' 款更新，分布在 ' + pushGroups().length + ' 个分类，点击分类查看';
}
export function openPushModal() {
  if (pushDay !== todayDot()) { pushItems = []; pushDay = todayDot(); }
  pushUnread = false;
  pushDetailCat = '';
  if (pushItems.length) markSeen();
  syncPushBell();
  $('#pushSub').textContent = pushOverviewSub();
  renderPushList();
  $('#pushModal').hidden = false;
}
export function closePushModal() { $('#pushModal').hidden = true; }
export function delay(i) { return 'animation-delay:' + Math.min(i * 0.05, 0.25).toFixed(2) + 's'; }
export function renderPushList() {
  var list = $('#pushList');
  if (!pushItems.length) list.innerHTML = '<div class="push-empty">暂时没有新更新。<br>网站更新游戏时，会第一时间在这里提醒你。</div>';
  else renderPushOverview(pushGroups());
  list.scrollTop = 0;
}
export function renderPushOverview(groups) {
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
export function pushItemHtml(it, i) {
  var g = it.g, meta = [g.tag, g.size, g.date].filter(Boolean).join(' · ');
  return '<button class="push-item" type="button" data-id="' + escHtml(idText(g.id)) + '" style="' + delay(i) +
    '"><span class="push-cover"><img loading="lazy" alt="" src="' + escHtml(g.image) + '" onerror="this.style.display=\'none\'">' +
    '<i class="push-badge' + (it.isNew ? '' : ' upd') + '">' + (it.isNew ? 'NEW' : '更新') + '</i></span><span class="push-item-main"><b>' +
    escHtml(g.title) + '</b><small>' + escHtml(meta) + '</small></span><span class="push-chev">›</span></button>';
}
export function renderPushCat(gp) {
  pushDetailCat = gp.slug;
  $('#pushList').innerHTML = '<div class="push-back"><button class="push-back-btn" type="button">‹ 全部分类</button><span>' +
    escHtml(gp.name) + ' · ' + gp.items.length + ' 款</span></div>' + gp.items.map(pushItemHtml).join('');
  $('#pushList').scrollTop = 0;
}
export function removePushEntry(id) {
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
export function bindPush() {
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
