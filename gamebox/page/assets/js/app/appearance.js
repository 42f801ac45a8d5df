/* Appearance: wallpaper, readability protection, the clock and the theme colours. */
import {
  $, app, errText, escHtml, fileSrc, flashStatus, lsDel, lsGet, lsSet, SHELL, shellInvoke, THEME_SW, WP_IMG_RE
} from './core.js';

export function wpDisplayName(name) { return String(name || '').replace(/^\d+_/, ''); }
export function applyWallpaper(path) {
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
export async function pickWallpaper() {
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
export async function listWallpapers() {
  if (!SHELL) return [];
  try {
    var v = await shellInvoke('list_wallpapers', {});
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}
export async function refreshWpGallery() {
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
export function updateWpGallerySel() {
  var cur = lsGet('zub_wp') || '';
  document.querySelectorAll('.wp-thumb').forEach(function (t) { t.classList.toggle('on', t.getAttribute('data-wp') === cur); });
}
export function storedBrightness() {
  var v = lsGet('zub_wp_dim');
  return v === null || v === '' || isNaN(Number(v)) ? 85 : Number(v);
}
export function setWpProtect(s) {
  s = Math.min(100, Math.max(0, Math.round(Number(s) || 0)));
  var slider = $('#bgmDim'), pct = s.toFixed(1);
  slider.value = String(s);
  slider.style.background = 'linear-gradient(to right, var(--acc) 0%, var(--acc) ' + pct + '%, var(--apanel2) ' + pct + '%, var(--apanel2) 100%)';
  $('#bgmDimVal').textContent = s + '%';
  lsSet('zub_wp_dim', String(100 - s));
  applyWallDim();
}
export function applyWallDim() {
  var scrim = app.querySelector('.wp-scrim');
  if (!scrim) return;
  var a = (100 - storedBrightness()) / 100 * 0.85;
  scrim.style.background = 'rgba(5, 9, 18, ' + a.toFixed(3) + ')';
}
export function applyTextMode(mode) {
  lsSet('zub_wp_text', mode);
  app.classList.toggle('wp-text-dark', mode === 'dark');
  app.classList.toggle('wp-text-light', mode === 'light');
  $('#bgmContrastHint').textContent = mode === 'dark' ? '深色文字：壁纸上覆盖浅色保护层'
    : mode === 'light' ? '浅色文字：壁纸上覆盖深色保护层' : '自动：根据壁纸亮度选择保护层';
  applyWallDim();
}
export function restoreTextMode() {
  var mode = lsGet('zub_wp_text') || 'auto';
  document.querySelectorAll('#bgmSeg button').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-mode') === mode); });
  applyTextMode(mode);
}
export var fxLayer = null;
export function drawClock() {
  var d = new Date(), p = function (n) { return n < 10 ? '0' + n : String(n); };
  var wd = ['日', '一', '二', '三', '四', '五', '六'][d.getDay()];
  $('#wpClock').innerHTML = '<div class="wpc-time">' + p(d.getHours()) + '<span class="wpc-colon">:</span>' + p(d.getMinutes()) +
    '<small>' + p(d.getSeconds()) + '</small></div><div class="wpc-date">' + d.getFullYear() + '年' + (d.getMonth() + 1) + '月' +
    d.getDate() + '日 · 星期' + wd + '</div>';
}
export function ensureFxLayer() {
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
export function applyFx() {
  if (lsGet('zub_fx_clock') !== '1') {
    var l = $('#wpFx');
    if (l) l.hidden = true;
    return;
  }
  ensureFxLayer().hidden = false;
  $('#wpClock').hidden = false;
}
export function hexToHue(hex) {
  var r = parseInt(hex.slice(1, 3), 16) / 255, g = parseInt(hex.slice(3, 5), 16) / 255, b = parseInt(hex.slice(5, 7), 16) / 255;
  var max = Math.max(r, g, b), min = Math.min(r, g, b);
  if (max === min) return 0;
  var d = max - min, h;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return Math.round(h * 60);
}
export function applyPreset(name) {
  app.removeAttribute('style');
  app.setAttribute('data-accent', name);
}
export function applyCustomTheme(hex) {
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
export function markThemeOpt(v) {
  document.querySelectorAll('.bgm-dd-opt').forEach(function (o) { o.classList.toggle('on', o.getAttribute('data-v') === v); });
}
export async function restoreWallpaper() {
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
export function bindAppearance() {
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
