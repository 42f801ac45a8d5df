/* The page's settings, its shared state and the small helpers every section uses. */

export var SYNC_TTL = 600000;
export var MERGE_HEAD = 50;
export var SYNC_PAINT_MS = 1500;
export var PROBE_BASE = 600000;
export var PROBE_HIDDEN_BASE = 1500000;
export var PROBE_JITTER = 0.2;
export var GAMES_KEY = 'games_v2';
export var PUSH_DIGEST_KEY = 'push_digest_v1';
export var PUSH_ON_KEY = 'zub_push_on';
export var PUSH_SEEN_KEY = 'zub_push_seen';
export var PUSH_HIDDEN_KEY = 'zub_push_hidden';
export var PUSH_MAX = 50;
export var QR_BASE = ZUB_TEST.qrBase || 'https://api.qrserver.com';
export var QUARK_DOMAIN = 'quark.cn';
export var BAIDU_DOMAIN = 'baidu.com';
export var DEFAULT_PWD = '8888';
export var FAQ_URL = ZUB_TEST.faqUrl || 'https://docs.qq.com/doc/zubgame-faq';
export var NOTICE_URL = ZUB_TEST.noticeUrl || 'https://docs.qq.com/doc/zubgame-notice';
export var GROUP_URL = ZUB_TEST.groupUrl || 'https://docs.qq.com/doc/zubgame-group';
export var SHARE_URL = 'https://pan.xunlei.com/s/VOa7Zb3Kx9Lm2Qp4Rt6Uv8Wy_A?pwd=k7m2#';
export var WP_IMG_RE = /\.(gif|jpe?g|png|webp|bmp)$/i;
export var THEME_SW = {
  blue: 'linear-gradient(135deg,#4D9FFF,#8B5CFF)',
  purple: 'linear-gradient(135deg,#A78BFA,#F472B6)',
  teal: 'linear-gradient(135deg,#2DD4BF,#A3E635)',
  sunset: 'linear-gradient(135deg,#FB923C,#F43F5E)'
};
export var NAV_ICONS = {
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
export var STAR_SVG = function (filled) {
  return '<svg viewBox="0 0 24 24" width="14" height="14" fill="' + (filled ? 'currentColor' : 'none') +
    '" stroke="currentColor" stroke-width="1.8"><path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z"/></svg>';
};

// The desktop shell's page interface; absent in a plain browser.
export var SHELL = window.__KORVEL__ || null;

export var state = {
  data: null, cat: 'all', catLabel: '游戏库', range: 0, keyword: '', searchResults: null,
  favs: [], page: 1, pageSize: 20, syncing: false
};

export function $(sel) { return document.querySelector(sel); }
export var app = $('#app');

export function escHtml(s) {
  if (s === undefined || s === null || s === '') return '';
  return String(s).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}

export var statusTimer = null;
// Every status message goes through the window's `flashStatus`, the one name that code outside the page's
// modules (its tests) may wrap to see each message.
export function flashStatus(name, meta) { window.flashStatus(name, meta); }
function showStatusLine(name, meta) {
  $('#stName').textContent = name;
  $('#stMeta').textContent = meta || '';
  clearTimeout(statusTimer);
  statusTimer = setTimeout(function () {
    $('#stName').textContent = '就绪';
    $('#stMeta').textContent = '';
  }, 3000);
}
window.flashStatus = showStatusLine;

export function lsGet(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
export function lsSet(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* storage full: this run keeps it */ } }
export function lsDel(k) { try { localStorage.removeItem(k); } catch (e) { /* ignored */ } }
export function idText(v) { return String(v); }
export function findGame(id) {
  var key = idText(id);
  var list = (state.data && state.data.games) || [];
  for (var i = 0; i < list.length; i++) if (idText(list[i].id) === key) return list[i];
  return null;
}
export function isShown(el) { return el && !el.hidden; }
export function errText(e, fallback) {
  if (typeof e === 'string' && e) return e;
  if (e && e.message) return e.message;
  return fallback;
}
export function shellInvoke(cmd, args) {
  if (!SHELL || typeof SHELL.invoke !== 'function') return Promise.reject(new Error('桌面运行环境不可用'));
  return Promise.resolve(SHELL.invoke(cmd, args || {}));
}
export function fileSrc(path) {
  return SHELL && typeof SHELL.convertFileSrc === 'function' ? SHELL.convertFileSrc(path) : path;
}
