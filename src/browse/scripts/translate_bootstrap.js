  // Page translation through the translation widget: its own bar is hidden,
  // the language selector is set to Chinese when translation is wanted.
  if (window.__mmTranslateBootstrap) return;
  window.__mmTranslateBootstrap = true;
  var wanted = false;
  var loaded = false;
  var badgeTimer = null;

  function insertHideStyle() {
    if (document.getElementById('__mm_gt_hide_css')) return;
    var style = document.createElement('style');
    style.id = '__mm_gt_hide_css';
    style.textContent =
      '.skiptranslate{display:none!important;visibility:hidden!important;height:0!important;}' +
      'iframe.goog-te-banner-frame,.goog-te-banner-frame{display:none!important;}' +
      'body,html{top:0!important;margin-top:0!important;}' +
      '#goog-gt-tt,.goog-te-balloon-frame{display:none!important;}';
    (document.head || document.documentElement).appendChild(style);
  }

  function hideBanners() {
    var frames = document.querySelectorAll('iframe.skiptranslate, iframe.goog-te-banner-frame, .goog-te-banner-frame');
    for (var i = 0; i < frames.length; i++) {
      var s = frames[i].style;
      if (s.getPropertyValue('display') !== 'none') s.setProperty('display', 'none', 'important');
      if (s.getPropertyValue('visibility') !== 'hidden') s.setProperty('visibility', 'hidden', 'important');
    }
    if (document.body && document.body.style.top !== '0px') document.body.style.top = '0px';
  }

  function armBannerRemover() {
    if (window.__mmBannerKiller) return;
    window.__mmBannerKiller = true;
    hideBanners();
    try {
      new MutationObserver(function () { try { hideBanners(); } catch (e) {} }).observe(document.documentElement,
        { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] });
    } catch (e) {}
    setInterval(function () { try { hideBanners(); } catch (e) {} }, 1500);
  }

  function badge(text) {
    var element = document.getElementById('__mm_trans_badge');
    if (!element) {
      element = document.createElement('div');
      element.id = '__mm_trans_badge';
      element.style.cssText = 'position:fixed;right:14px;bottom:14px;z-index:2147483647;pointer-events:none;' +
        'background:#0f766e;color:#fff;font:12px sans-serif;padding:6px 10px;border-radius:8px;opacity:0;' +
        'transition:opacity .4s;';
      (document.body || document.documentElement).appendChild(element);
    }
    element.textContent = text;
    element.style.opacity = '1';
    if (badgeTimer) clearTimeout(badgeTimer);
    badgeTimer = setTimeout(function () { element.style.opacity = '0'; }, 2200);
  }

  function autoTranslate() {
    try {
      if (!wanted) return;
      if (!loaded) { setTimeout(autoTranslate, 500); return; }
      var combo = document.querySelector('.goog-te-combo');
      if (!combo) { setTimeout(autoTranslate, 800); return; }
      if (combo.value !== 'zh-CN') {
        combo.value = 'zh-CN';
        combo.dispatchEvent(new Event('change', { bubbles: true }));
      }
      badge('已开启网页自动翻译（英→中 · Google）');
    } catch (e) {
      console.warn('[MM Translate] autoTranslate failed');
    }
  }

  window.googleTranslateElementInit = function () {
    try {
      var layout = window.google.translate.TranslateElement.InlineLayout;
      new window.google.translate.TranslateElement({ pageLanguage: 'en', includedLanguages: 'zh-CN',
        layout: layout && layout.HORIZONTAL, autoDisplay: false, multilanguagePage: false },
        'mm-google-translate-element');
      loaded = true;
      if (wanted) autoTranslate();
    } catch (e) {
      console.warn('[MM Translate] widget init failed');
    }
  };

  function loadWidget() {
    try {
      if (document.getElementById('mm-google-translate-script')) return;
      var mount = document.createElement('div');
      mount.id = 'mm-google-translate-element';
      mount.style.cssText = 'position:fixed;right:10px;bottom:10px;width:1px;height:1px;opacity:0.001;' +
        'pointer-events:none;z-index:2147483647;overflow:hidden;';
      (document.body || document.documentElement).appendChild(mount);
      var script = document.createElement('script');
      script.id = 'mm-google-translate-script';
      script.async = true;
      script.src = MM.bases.translate + '/translate_a/element.js?cb=googleTranslateElementInit';
      (document.head || document.documentElement).appendChild(script);
      insertHideStyle();
      armBannerRemover();
    } catch (e) {
      console.warn('[MM Translate] loadWidget failed');
    }
  }

  window.__mmTranslate = function (enabled) {
    wanted = !!enabled;
    if (wanted) {
      loadWidget();
      autoTranslate();
    } else {
      badge('已关闭网页翻译（刷新页面还原英文）');
    }
  };

  insertHideStyle();
