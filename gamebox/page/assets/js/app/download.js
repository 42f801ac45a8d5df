/* The download dialog and the fading dialogs' shared show and hide. */
import { $, BAIDU_DOMAIN, DEFAULT_PWD, escHtml, flashStatus, idText, QR_BASE, QUARK_DOMAIN, state } from './core.js';

export var dlmGame = null, dlmHideTimer = null;

export function gameSig(g) {
  var v = function (x) { return x === undefined || x === null ? '\u0000' : String(x); };
  return v(g.title) + '|' + v(g.size) + '|' + (Array.isArray(g.downloads) ? g.downloads : []).map(function (d) {
    return v(d && d.name) + '=' + v(d && d.url);
  }).join(',');
}
export function linkKind(url) {
  var u = String(url || '').toLowerCase();
  if (u.indexOf(QUARK_DOMAIN) >= 0) return 'quark';
  if (u.indexOf(BAIDU_DOMAIN) >= 0) return 'baidu';
  return 'plain';
}
export function baiduCode(url) {
  var m = String(url || '').match(/[?&]pwd=([^&]*)/);
  return m ? m[1] : DEFAULT_PWD;
}
export function rowNo(i) { return i + 1 < 10 ? '0' + (i + 1) : String(i + 1); }
export function copyRowHtml(no, title, hint, url) {
  return '<div class="dlm-row"><span class="dlm-no">' + no + '</span><div class="dlm-row-main"><b>' + escHtml(title) +
    '</b><small>' + escHtml(hint) + '</small><div class="dlm-urlbox"><span class="dlm-url">' + escHtml(url) +
    '</span><button class="dlm-copy" type="button" data-url="' + escHtml(url) + '">复制链接</button></div></div></div>';
}
export function renderDlLinks(g, sel) {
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
export function dlMeta(g) { return [g.genre, g.size].filter(Boolean).join(' · '); }
export function openDlModal(g) {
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
// The row of the download dialog that is picked now, the first when none is.
export function currentDlSel() {
  var rows = Array.prototype.slice.call(($('#dlmLinks') || {}).children || []);
  var i = rows.findIndex(function (r) { return r.classList.contains('dlm-row') && r.classList.contains('hl'); });
  return i < 0 ? 0 : i;
}
export async function verifyGameFresh(g) {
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
export function closeDlModal() {
  dlmGame = null;
  hideFading($('#dlModal'), 'dl');
}
export var fadeTimers = {};
// A closing dialog is hidden once its fade-out has played.
export var FADE_OUT_MS = 200;
// Whether each fading dialog is meant to be open: a close that comes before the opening's
// frame must not be undone by that frame.
export var fadeOpen = {};
export function showFading(el, key) {
  fadeOpen[key] = true;
  el.hidden = false;
  clearTimeout(fadeTimers[key]);
  requestAnimationFrame(function () { if (fadeOpen[key]) el.classList.add('show'); });
}
export function hideFading(el, key) {
  fadeOpen[key] = false;
  el.classList.remove('show');
  clearTimeout(fadeTimers[key]);
  fadeTimers[key] = setTimeout(function () { if (!fadeOpen[key]) el.hidden = true; }, FADE_OUT_MS);
}
export async function copyText(t) {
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
export function bindCopyButtons(container) {
  container.addEventListener('click', async function (e) {
    var b = e.target.closest('.dlm-copy');
    if (!b || !container.contains(b)) return;
    var ok = await copyText(b.getAttribute('data-url') || '');
    b.textContent = ok ? '已复制 ✓' : '复制失败';
    setTimeout(function () { b.textContent = '复制链接'; }, 1500);
  });
}
