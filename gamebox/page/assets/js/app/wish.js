/* The wish wall. */
import { $, escHtml, flashStatus, state } from './core.js';

export function fmtWishTime(text) {
  var t = text ? new Date(text).getTime() : NaN;
  if (isNaN(t)) return '';
  var d = new Date(t), p = function (n) { return n < 10 ? '0' + n : String(n); };
  return d.getFullYear() + '/' + (d.getMonth() + 1) + '/' + d.getDate() + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
}
export async function loadWishes() {
  if (state.wishLoading) return;
  state.wishLoading = true;
  $('#wishList').innerHTML = '<div class="wish-empty">加载中…</div>';
  try {
    var list = await API.fetchWishes();
    state.wishes = Array.isArray(list) ? list.filter(function (w) { return w && typeof w === 'object'; }) : [];
    state.wishLoading = false;
    renderWishes();
  } catch (e) {
    if (!state.wishes) state.wishes = [];
    $('#wishList').innerHTML = '<div class="wish-empty">加载失败，请检查网络后重进本页</div>';
    state.wishLoading = false;
  }
}
export function renderWishes() {
  var list = state.wishes || [];
  $('#wishTotal').textContent = list.length ? list.length + ' 条' : '';
  if (!list.length) { $('#wishList').innerHTML = '<div class="wish-empty">还没有愿望，来抢第一个沙发</div>'; return; }
  $('#wishList').innerHTML = list.map(function (w) {
    return '<div class="wish-item"><div class="wish-item-head"><b>' + escHtml(w.nickname || '游客') + '</b><span>' +
      escHtml(fmtWishTime(w.created_at)) + '</span></div><p>' + escHtml(w.content) + '</p></div>';
  }).join('');
}
export function bindWish() {
  var input = $('#wishInput'), btn = $('#wishSubmitBtn');
  input.addEventListener('input', function () { $('#wishCount').textContent = input.value.length + '/300'; });
  btn.addEventListener('click', async function () {
    var text = input.value.trim();
    if (!text) { input.focus(); return; }
    if (state.wishSubmitting) return;
    state.wishSubmitting = true;
    btn.disabled = true;
    btn.textContent = '提交中…';
    try {
      await API.submitWish(text);
      input.value = '';
      $('#wishCount').textContent = '0/300';
      flashStatus('许愿成功', '愿望已提交，后续会统一整理处理');
      await loadWishes();
    } catch (e) {
      flashStatus('提交失败', '网络异常，请稍后再试');
    } finally {
      btn.disabled = false;
      btn.textContent = '匿名提交';
      state.wishSubmitting = false;
    }
  });
}
