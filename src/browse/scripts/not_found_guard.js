  // A page that says it is missing gets the program's own notice over it.
  if (window.__mmNotFoundGuard) return;
  window.__mmNotFoundGuard = true;
  var kOverlayId = '__mm_notfound_overlay__';
  var kCode = /(^|\s)404(\s|$)|error\s*404|错误\s*404/;
  var kPhrase = /not found|can'?t seem to find|can'?t find|page you(?:'re| are) looking|找不到|无法找到|页面不存在|访问的页面|走丢|链接错误|页面被移动/;

  function probeText() {
    var parts = [document.title || ''];
    var headings = document.querySelectorAll('h1, h2, h3');
    for (var i = 0; i < headings.length && i < 6; i++) parts.push(headings[i].textContent || '');
    if (document.body) parts.push(String(document.body.innerText || '').slice(0, 3000));
    return parts.join(' ').toLowerCase();
  }

  function evaluate() {
    try {
      var text = probeText();
      var missing = kCode.test(text) && kPhrase.test(text);
      var overlay = document.getElementById(kOverlayId);
      if (missing && !overlay) {
        overlay = document.createElement('div');
        overlay.id = kOverlayId;
        overlay.style.cssText = 'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;' +
          'justify-content:center;background:radial-gradient(circle at center,#1e3a8a 0%,#0b1220 100%);' +
          'color:#e2e8f0;font-size:22px;font-weight:600;';
        overlay.textContent = '该网址没有相关mod';
        (document.body || document.documentElement).appendChild(overlay);
      } else if (!missing && overlay) {
        overlay.remove();
      }
    } catch (e) {}
  }

  function later(ms) { setTimeout(evaluate, ms); }

  mmWhenReady(function () {
    evaluate();
    later(400);
    later(1200);
    later(2600);
    try {
      new MutationObserver(function () {
        clearTimeout(window.__mmNfTimer);
        window.__mmNfTimer = setTimeout(evaluate, 300);
      }).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
    } catch (e) {}
    mmOnHistory(function () { later(600); });
  });
