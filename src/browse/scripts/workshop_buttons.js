  // Offers the Steam Workshop item a page shows for download (a floating
  // panel), and adds a download button to every card of a Workshop list.
  if (window.__mmWsBtns) return;
  if (!mmOnSteamCommunity()) {
    window.__mmWsBtns = true;
    return;
  }

  var kPanelId = 'mm-ws-panel';
  var kBusyFor = 6000;
  var sweepTimer = null;

  function query(name) {
    try { return new URL(String(window.location.href)).searchParams.get(name); } catch (e) { return null; }
  }
  function numeric(text) {
    return /^\d+$/.test(String(text || '')) ? String(text) : null;
  }

  function pageAppId() {
    var own = numeric(query('appid'));
    if (own) return own;
    var links = document.querySelectorAll('a[href*="appid="]');
    for (var i = 0; i < links.length; i++) {
      var match = /appid=(\d+)/.exec(String(links[i].getAttribute('href') || ''));
      if (match) return match[1];
    }
    return null;
  }

  function parameter(href, names) {
    try {
      var url = new URL(String(href || ''), String(window.location.href));
      for (var i = 0; i < names.length; i++) {
        var value = numeric(url.searchParams.get(names[i]));
        if (value) return value;
      }
    } catch (e) {}
    return null;
  }

  function firstVisible(selector) {
    var found = document.querySelectorAll(selector);
    for (var i = 0; i < found.length; i++) {
      if (mmVisible(found[i])) return found[i];
    }
    return null;
  }

  var kSubscribeButtons = '#SubscribeItemBtn, #subscribeItemBtn, [onclick*="SubscribeItem"]';

  function hasSubscribeControl() {
    if (document.querySelector(kSubscribeButtons + ', #SubscribeItemOptionAdd')) return true;
    var named = document.querySelectorAll('[class], [id]');
    for (var i = 0; i < named.length; i++) {
      var element = named[i];
      var marks = (String(element.getAttribute('class') || '') + ' ' + String(element.id || '')).toLowerCase();
      if (marks.indexOf('subscribe') === -1 || !mmVisible(element)) continue;
      var text = mmCollapse(element.textContent);
      if (text.indexOf('\u8ba2\u9605') === 0) return true; // "订阅"
    }
    return false;
  }

  function largeTitle() {
    var titles = document.querySelectorAll('.workshopItemTitle');
    for (var i = 0; i < titles.length; i++) {
      if (!mmVisible(titles[i])) continue;
      var size = parseFloat(window.getComputedStyle(titles[i]).fontSize) || 0;
      if (size >= 19) return titles[i];
    }
    return null;
  }

  // The item the page shows (a classic item page or an overlay), or null.
  function detail() {
    var app = pageAppId();
    var candidates = [];
    function add(id) {
      if (id && id !== app && candidates.indexOf(id) === -1) candidates.push(id);
    }
    var ownId = numeric(query('id'));
    add(ownId);
    var subscribe = firstVisible(kSubscribeButtons);
    if (subscribe) {
      (String(subscribe.getAttribute('onclick') || '').match(/\d{4,}/g) || []).forEach(add);
    }
    var canonical = document.querySelector('link[rel="canonical"]');
    var ogUrl = document.querySelector('meta[property="og:url"]');
    [canonical && canonical.getAttribute('href'), ogUrl && ogUrl.getAttribute('content')].forEach(function (href) {
      if (href && href.indexOf('filedetails') !== -1) add(parameter(href, ['id']));
    });
    add(numeric(window.publishedfileid));
    var marked = document.querySelector('[data-publishedfileid], [data-published-file-id]');
    if (marked) add(numeric(marked.getAttribute('data-publishedfileid') || marked.getAttribute('data-published-file-id')));
    var links = document.querySelectorAll('a[href*="filedetails"], a[href*="childpublishedfileid"]');
    for (var i = 0; i < links.length && candidates.length < 3; i++) {
      add(parameter(links[i].getAttribute('href'), ['id', 'childpublishedfileid']));
    }
    if (!candidates.length) {
      var images = document.querySelectorAll('img[src*="/images/"]');
      for (var j = 0; j < images.length; j++) {
        var match = /\/images\/(\d+)\/(\d{6,})\//.exec(String(images[j].getAttribute('src') || ''));
        if (!match) continue;
        add(match[2]);
        if (!app || match[1] === app) break;
      }
    }
    if (!candidates.length) return null;
    var title = largeTitle();
    if (!hasSubscribeControl() && !ownId && !title) return null;
    var itemId = candidates[0];
    var named = title || firstVisible('.workshopItemTitle') || firstVisible('h1');
    var name = named ? mmCollapse(named.textContent) : '';
    return {
      appId: app ? Number(app) : null,
      itemId: Number(itemId),
      name: mmCut(name || '\u5de5\u574a\u7269\u54c1 #' + itemId, 200) // "工坊物品 #"
    };
  }

  // A button that sends `record` once per 6 seconds, showing `busyLabel` meanwhile.
  function sendingButton(label, busyLabel, record, extraStyle) {
    return mmBusyButton(label, busyLabel, kBusyFor, extraStyle, function () { mmSend('mmscheme-ws', record); });
  }

  function showPanel(item) {
    var key = 'd' + item.itemId;
    var panel = document.getElementById(kPanelId);
    if (panel && panel.getAttribute('data-mm-ws-item') === key) return;
    if (panel) panel.remove();
    panel = document.createElement('div');
    panel.id = kPanelId;
    panel.setAttribute('data-mm-ws-item', key);
    panel.style.cssText = 'position:fixed;right:18px;bottom:54px;z-index:2147483647;max-width:60vw;padding:12px 14px;' +
      'background:rgba(15,23,42,0.95);border:1px solid rgba(20,184,166,0.9);border-radius:12px;color:#e2e8f0;' +
      'font:13px/1.5 sans-serif;box-shadow:0 6px 24px rgba(0,0,0,0.4);';
    var heading = document.createElement('div');
    heading.style.cssText = 'font-weight:600;';
    heading.textContent = '\u8bc6\u522b\u5230\u5de5\u574a Mod'; // "识别到工坊 Mod"
    var id = document.createElement('div');
    id.textContent = 'ID: ' + item.itemId;
    panel.appendChild(heading);
    panel.appendChild(id);
    // "⬇ 下载到本地", "提交中…"
    panel.appendChild(sendingButton('\u2b07 \u4e0b\u8f7d\u5230\u672c\u5730', '\u63d0\u4ea4\u4e2d\u2026',
      { appId: item.appId, itemId: item.itemId, name: item.name }, 'margin-top:8px;padding:8px 12px;width:100%;'));
    (document.body || document.documentElement).appendChild(panel);
  }

  function isWorkshopItem(element) {
    var tag = element.tagName;
    if (tag === 'LI' || tag === 'ARTICLE') return true;
    var classes = String(element.getAttribute('class') || '');
    return /(^|\s)workshopItem(\s|$)/.test(classes) || /workshopitem|workshopcard|publishedfile/i.test(classes);
  }

  function listCards(app) {
    var links = document.querySelectorAll('a[href*="filedetails"]');
    for (var i = 0; i < links.length; i++) {
      try {
        var link = links[i];
        var itemId = parameter(link.getAttribute('href'), ['id']);
        if (!itemId || link.closest('[data-mm-ws="1"]')) continue;
        var card = null;
        for (var up = link.parentElement; up && up !== document.documentElement; up = up.parentElement) {
          if (isWorkshopItem(up)) { card = up; break; }
        }
        if (!card) continue;
        var box = card.getBoundingClientRect();
        if (box.width < 110 || box.height < 80 || box.width >= window.innerWidth - 24 || box.height >= window.innerHeight - 24)
          continue;
        card.setAttribute('data-mm-ws', '1');
        var title = card.querySelector('.workshopItemTitle, h3, h4');
        var image = link.querySelector('img');
        var name = title ? mmCollapse(title.textContent) : '';
        if (!name) name = String(link.getAttribute('title') || (image && image.getAttribute('alt')) || '').trim();
        var button = sendingButton('\u2b07 \u4e0b\u8f7d', '\u4e0b\u8f7d\u4e2d\u2026', // "⬇ 下载", "下载中…"
          { appId: Number(app), itemId: Number(itemId), name: mmCut(name, 200) }, 'height:28px;margin:6px 8px;padding:0 10px;');
        button.setAttribute('data-mm-ws-dl', '1');
        card.appendChild(button);
      } catch (e) {}
    }
  }

  function sweep() {
    var item = detail();
    if (item) {
      showPanel(item);
      return;
    }
    var panel = document.getElementById(kPanelId);
    if (panel) panel.remove();
    var app = numeric(query('appid'));
    if (app) listCards(app);
  }

  function safeSweep() {
    try { sweep(); } catch (e) {}
  }

  function requestSweep() {
    clearTimeout(sweepTimer);
    sweepTimer = setTimeout(safeSweep, 250);
  }

  function schedule() {
    [150, 500, 1100, 2200, 4000, 7000].forEach(function (ms) { setTimeout(safeSweep, ms); });
  }

  window.__mmWsResweep = function () {
    safeSweep();
    return true;
  };

  schedule();
  try {
    new MutationObserver(function (records) {
      if (records.some(function (r) { return r.addedNodes && r.addedNodes.length > 0; })) requestSweep();
    }).observe(document.documentElement || document, { childList: true, subtree: true });
  } catch (e) {}
  mmOnHistory(schedule);
  window.__mmWsBtns = true;
