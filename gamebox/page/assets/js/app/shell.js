/* The floating balls, the document and share dialogs, outside links and the window controls. */
import { $, errText, flashStatus, SHARE_URL, SHELL, shellInvoke } from './core.js';
import { copyRowHtml, hideFading, showFading } from './download.js';

export function openExternal(url) {
  if (!url) return;
  try {
    if (SHELL && SHELL.opener && typeof SHELL.opener.openUrl === 'function') { Promise.resolve(SHELL.opener.openUrl(url)).catch(function () {}); return; }
    if (SHELL && typeof SHELL.openUrl === 'function') { Promise.resolve(SHELL.openUrl(url)).catch(function () {}); return; }
    window.open(url, '_blank');
  } catch (e) {
    /* a refused address shows nothing */
  }
}
export function makeFabBallDraggable(ball, onTap) {
  var g = null;
  ball.addEventListener('pointerdown', function (e) {
    g = { x: e.clientX, y: e.clientY, moved: false };
    try { ball.setPointerCapture(e.pointerId); } catch (err) { /* the press still counts */ }
  });
  ball.addEventListener('pointermove', function (e) {
    if (!g) return;
    var dx = e.clientX - g.x, dy = e.clientY - g.y;
    if (Math.abs(dx) + Math.abs(dy) <= 4) return;
    if (!g.moved) { g.moved = true; ball.classList.add('dragging'); }
    var r = ball.getBoundingClientRect();
    ball.style.left = Math.round(r.left + dx) + 'px';
    ball.style.top = Math.round(r.top + dy) + 'px';
    ball.style.right = 'auto';
    ball.style.bottom = 'auto';
    g.x = e.clientX;
    g.y = e.clientY;
  });
  ball.addEventListener('pointerup', function () {
    var tap = g && !g.moved;
    g = null;
    ball.classList.remove('dragging');
    if (tap) onTap();
  });
  ball.addEventListener('pointercancel', function () { g = null; ball.classList.remove('dragging'); });
}
export function docDialog(modal, frame, url, closeBtn, mask) {
  var close = function () { $(modal).hidden = true; };
  $(closeBtn).addEventListener('click', close);
  $(mask).addEventListener('click', close);
  return function () {
    var f = $(frame), src = f.getAttribute('src');
    if (!src || src === 'about:blank') f.setAttribute('src', url);
    $(modal).hidden = false;
  };
}
export async function launchModManager() {
  try {
    await shellInvoke('launch_mod_manager', {});
    flashStatus('Korvel', '已启动');
  } catch (e) {
    flashStatus('启动失败', errText(e, '启动失败'));
  }
}
export function closeShare() { hideFading($('#shareModal'), 'share'); }
export function openShare() {
  $('#shareList').innerHTML = copyRowHtml('01', '迅雷网盘', '复制链接后到迅雷 APP 打开', SHARE_URL);
  showFading($('#shareModal'), 'share');
}
export function setupModalDragging() {
  document.querySelectorAll('.dl-modal').forEach(function (modal) {
    var panel = modal.querySelector('.bgm-panel, .dlm-panel');
    if (!panel || panel.dataset.dragBound === '1') return;
    var handles = panel.querySelectorAll('.bgm-title, .dlm-head, .dlm-eyebrow, .push-head');
    if (!handles.length) return;
    panel.dataset.dragBound = '1';
    new MutationObserver(function () {
      if (modal.hidden) ['position', 'left', 'top', 'transform', 'margin'].forEach(function (p) { panel.style[p] = ''; });
    }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
    handles.forEach(function (h) {
      var drag = null;
      h.addEventListener('pointerdown', function (e) {
        if (!e.isPrimary || e.button !== 0) return;
        if (e.target.closest('.dlm-close, button, a, input, select, textarea, iframe, [contenteditable]')) return;
        e.preventDefault();
        var mr = modal.getBoundingClientRect(), pr = panel.getBoundingClientRect();
        drag = { x: e.clientX, y: e.clientY, left: pr.left - mr.left, top: pr.top - mr.top, w: mr.width, h: mr.height,
          transition: panel.style.transition };
        panel.style.transition = 'none';
        panel.style.position = 'absolute';
        panel.style.margin = '0';
        panel.style.transform = 'none';
        panel.style.left = drag.left + 'px';
        panel.style.top = drag.top + 'px';
        document.body.classList.add('is-modal-dragging');
        drag.guard = document.createElement('div');
        drag.guard.className = 'modal-drag-guard';
        document.body.appendChild(drag.guard);
        try { h.setPointerCapture(e.pointerId); } catch (err) { /* dragging still follows */ }
      });
      h.addEventListener('pointermove', function (e) {
        if (!drag) return;
        var left = drag.left + e.clientX - drag.x, top = drag.top + e.clientY - drag.y;
        left = Math.min(Math.max(left, 88 - panel.offsetWidth), drag.w - 88);
        top = Math.min(Math.max(top, 88 - panel.offsetHeight), drag.h - 88);
        panel.style.left = left + 'px';
        panel.style.top = top + 'px';
      });
      var end = function (e) {
        if (!drag) return;
        panel.style.transition = drag.transition;
        document.body.classList.remove('is-modal-dragging');
        drag.guard.remove();
        try { h.releasePointerCapture(e.pointerId); } catch (err) { /* already released */ }
        drag = null;
      };
      h.addEventListener('pointerup', end);
      h.addEventListener('pointercancel', end);
    });
  });
}
export function bindWindowControls() {
  if (!SHELL || !SHELL.window) return;
  var w = SHELL.window;
  var call = function (f) { try { Promise.resolve(f()).catch(function () {}); } catch (e) { /* not reported */ } };
  $('#btnMin').addEventListener('click', function () { call(w.minimize); });
  $('#btnMax').addEventListener('click', function () { call(w.toggleMaximize); });
  $('#btnClose').addEventListener('click', function () { call(w.close); });
  var bar = $('.titlebar');
  // A mouse press, not a pointer press: only its detail counts the clicks, and the second press
  // of a double click must not start a drag.
  bar.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target.closest('[data-drag-region]') || e.target.closest('.tb-controls')) return;
    if (e.detail > 1) return;
    if (w.startDragging) call(w.startDragging);
  });
  bar.addEventListener('dblclick', function (e) {
    if (!e.target.closest('[data-drag-region]') || e.target.closest('.tb-controls')) return;
    call(w.toggleMaximize);
  });
}
