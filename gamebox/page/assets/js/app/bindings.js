/* The page's one-time event bindings. */
import { $, app, FAQ_URL, flashStatus, GROUP_URL, isShown, NOTICE_URL, state } from './core.js';
import {
  alignSearchRow, cardRecord, markNav, renderGames, scheduleSearch, setCategory, toggleFav
} from './browse.js';
import { bindPush, closePushModal } from './push.js';
import { bindCopyButtons, closeDlModal, openDlModal } from './download.js';
import { bindWish } from './wish.js';
import {
  bindWindowControls, closeShare, docDialog, launchModManager, makeFabBallDraggable, openExternal, openShare,
  setupModalDragging
} from './shell.js';
import { bindAppearance } from './appearance.js';

export var commonBound = false;
export function bindCommon() {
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
    scheduleSearch();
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
