  // Adds a download button to every mod card of Nexus Mods and Thunderstore
  // pages; a click completes the card from the mod's page and sends it.
  if (window.__mmCardBtns) return;

  var kLabel = '\u2b07 \u4e0b\u8f7d'; // "⬇ 下载"
  var kBusyLabel = '\u8bfb\u53d6\u4fe1\u606f\u2026'; // "读取信息…"
  var kBusyFor = 6000;
  var kFetchWait = 4000;
  var kBadgeId = '__mm_card_badge';
  var added = 0;
  var withDescription = 0;
  var badgeTimer = null;
  var sweepTimer = null;

  function pageKind() {
    if (mmOnNexusSite()) return 'nexus';
    if (mmOnThunderstore()) return 'thunderstore';
    return null;
  }

  function safeDecode(text) {
    try { return decodeURIComponent(text); } catch (e) { return text; }
  }

  // The game domain and mod id of a Nexus mod link, or null.
  function readNexusLink(href) {
    var match = /^(?:[a-z][a-z0-9+.-]*:\/\/[^/]*)?\/(?:games\/)?([a-z0-9][a-z0-9_-]+)\/mods\/(\d+)/i.exec(String(href || ''));
    if (!match || match[1].toLowerCase() === 'games') return null;
    return { domain: match[1].toLowerCase(), id: match[2] };
  }

  // The community and "{owner}/{name}" of a Thunderstore package link, or null.
  function readThunderstoreLink(href) {
    var path;
    try { path = new URL(String(href || ''), String(window.location.href)).pathname; } catch (e) { return null; }
    var match = /^\/c\/([^/]+)\/p\/([^/]+)\/([^/]+)/.exec(path);
    if (match) {
      return { domain: safeDecode(match[1]), owner: safeDecode(match[2]), name: safeDecode(match[3]), community: true };
    }
    match = /^\/package\/([^/]+)\/([^/]+)/.exec(path);
    if (!match) return null;
    var page = /^\/c\/([^/]+)/.exec(String(window.location.pathname || ''));
    return { domain: page ? safeDecode(page[1]) : '', owner: safeDecode(match[1]), name: safeDecode(match[2]), community: !!page };
  }

  function fitsCard(element) {
    if (!element || !element.getBoundingClientRect || element.getAttribute('data-mm-card') === '1') return false;
    var box = element.getBoundingClientRect();
    return box.width >= 120 && box.height >= 100 && box.height <= window.innerHeight * 0.85 &&
      box.width <= window.innerWidth * 0.95;
  }

  function looksLikeCard(element) {
    var tag = element.tagName;
    if (tag === 'ARTICLE' || tag === 'LI') return true;
    if (tag !== 'DIV') return false;
    if (/tile|card|grid|mod/i.test(String(element.getAttribute('class') || ''))) return true;
    if (element.hasAttribute('data-mod-id') || element.hasAttribute('data-game-id')) return true;
    return /mod/.test(String(element.getAttribute('data-cy') || ''));
  }

  function cardOf(link) {
    var parent = link.parentElement;
    var start = null;
    for (var up = parent; up && up !== document.documentElement; up = up.parentElement) {
      if (looksLikeCard(up)) { start = up; break; }
    }
    var element = start || parent;
    for (var level = 0; element && level <= 10; level++, element = element.parentElement) {
      if (fitsCard(element)) return element;
    }
    return fitsCard(parent) ? parent : null;
  }

  function cardName(link, card) {
    var name = String(link.getAttribute('title') || link.getAttribute('aria-label') || '').trim();
    if (!name) {
      var inside = card.querySelectorAll('*');
      for (var i = 0; i < inside.length && !name; i++) {
        if (/^H[1-4]$/.test(inside[i].tagName) || /title|name/i.test(String(inside[i].getAttribute('class') || '')))
          name = mmCollapse(inside[i].textContent);
      }
    }
    if (!name) name = mmCollapse(link.textContent);
    name = name.split(/\s[\u2013\u2014]\s/)[0].trim();
    return mmCut(name, 200);
  }

  var kSkipped = { H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, SCRIPT: 1, STYLE: 1, BUTTON: 1, A: 1 };
  var kOnlyFigures = /^[\d\s.,%\u2191\u2193\u2190\u2192:\uff1a/\\-]*$/;

  function cardDescription(card) {
    var best = '';
    var bestScore = 0;
    var elements = card.querySelectorAll('*');
    for (var i = 0; i < elements.length; i++) {
      var element = elements[i];
      if (kSkipped[element.tagName]) continue;
      if (element.querySelector('[data-mm-dl], button, h1, h2, h3, h4, h5, h6')) continue;
      var text = mmCollapse(element.textContent);
      if (text.length < 20 || kOnlyFigures.test(text) || text.split(' ').length <= 3) continue;
      var score = text.length - 40 * element.children.length;
      if (score > 0 && score > bestScore) { best = text; bestScore = score; }
    }
    if (best) return mmCut(best, 1200);
    var longest = '';
    var walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var piece = mmCollapse(node.nodeValue);
      if (piece.length > 30 && piece.length > longest.length) longest = piece;
    }
    return mmCut(longest, 1200);
  }

  function usableImage(url) {
    return !!url && !/^data:/i.test(url);
  }

  function imageSource(image) {
    var source = String(image.currentSrc || image.getAttribute('src') || '');
    if (!source || /^data:/i.test(source) || /blank|placeholder|spinner|loading/i.test(source)) {
      source = '';
      var lazy = ['data-src', 'data-original', 'data-lazy-src', 'data-cover', 'data-bg'];
      for (var i = 0; i < lazy.length && !source; i++) source = String(image.getAttribute(lazy[i]) || '');
    }
    if (!source && image.getAttribute('srcset')) {
      var candidates = String(image.getAttribute('srcset')).split(',').map(function (part) { return part.trim().split(/\s+/); })
        .filter(function (part) { return part[0]; });
      var sized = candidates.filter(function (part) { return part.length > 1; });
      var chosen = sized.length ? sized[sized.length - 1] : candidates[0];
      source = chosen ? chosen[0] : '';
    }
    return usableImage(source) ? source : '';
  }

  function cardImage(card) {
    var best = '';
    var bestArea = 0;
    var images = card.querySelectorAll('img');
    for (var i = 0; i < images.length; i++) {
      var source = imageSource(images[i]);
      if (!source) continue;
      var area = (images[i].naturalWidth || 0) * (images[i].naturalHeight || 0);
      if (!area) {
        var box = images[i].getBoundingClientRect();
        area = box.width * box.height;
      }
      if (area > bestArea) { best = source; bestArea = area; }
    }
    if (!best) {
      var styled = card.querySelectorAll('[style*="background"]');
      for (var j = 0; j < styled.length && !best; j++) {
        var match = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(String(styled[j].style.backgroundImage || ''));
        if (match && usableImage(match[2])) best = match[2];
      }
    }
    if (best.charAt(0) === '/') {
      try { best = new URL(best, String(window.location.href)).href; } catch (e) {}
    }
    return mmCut(best, 1000);
  }

  function cardRequest(kind, link, card) {
    var request;
    if (kind === 'nexus') {
      var mod = readNexusLink(link.getAttribute('href'));
      if (!mod) return null;
      request = { source: 'nexus', domain: mod.domain, modId: mod.id };
      request.pageUrl = mmNexusModPageUrl(mod.domain, mod.id);
    } else {
      var item = readThunderstoreLink(link.getAttribute('href'));
      if (!item) return null;
      request = { source: 'thunderstore', domain: item.domain, modId: item.owner + '/' + item.name };
      request.pageUrl = item.community && item.domain ? mmThunderstorePackageUrl(item.domain, item.owner, item.name) : String(link.href);
    }
    var pageUrl = request.pageUrl;
    delete request.pageUrl;
    request.name = cardName(link, card);
    request.description = cardDescription(card);
    request.imageUrl = cardImage(card);
    request.pageUrl = pageUrl;
    return request;
  }

  // The `content` of the first meta tag whose `attribute` is one of `names`.
  function metaContent(tags, attribute, names) {
    for (var n = 0; n < names.length; n++) {
      for (var i = 0; i < tags.length; i++) {
        var value = tags[i][attribute];
        if (value && value.toLowerCase() === names[n] && tags[i].content) return tags[i].content;
      }
    }
    return '';
  }

  function metaTags(html) {
    var tags = [];
    var found = String(html || '').match(/<meta\b[^>]*>/gi) || [];
    found.forEach(function (tag) {
      var attributes = {};
      var pattern = /([a-z:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/gi;
      for (var match = pattern.exec(tag); match; match = pattern.exec(tag)) {
        var value = match[2] !== undefined ? match[2] : match[3] !== undefined ? match[3] : match[4];
        attributes[match[1].toLowerCase()] = mmDecodeEntities(value).trim();
      }
      tags.push(attributes);
    });
    return tags;
  }

  // The fetched page's title, description and picture.
  function pageFacts(html) {
    var tags = metaTags(html);
    var facts = {
      title: metaContent(tags, 'property', ['og:title']) || metaContent(tags, 'name', ['twitter:title']),
      description: metaContent(tags, 'property', ['og:description']) ||
        metaContent(tags, 'name', ['twitter:description', 'description']),
      image: metaContent(tags, 'property', ['og:image', 'og:image:url']) || metaContent(tags, 'name', ['twitter:image'])
    };
    if (mmIsBoilerplate(facts.description)) facts.description = '';
    var body = mmBodyDescription(html, true);
    if (body) facts.description = body;
    if (facts.description.length > 1200) facts.description = facts.description.slice(0, 1200) + '\u2026';
    return facts;
  }

  // Sends the card's request, first completed from the mod's page when the
  // card lacks a long description or a picture.
  function enrichAndSend(request) {
    var own = String(request.description || '');
    if ((own.trim().length >= 60 && request.imageUrl) || !request.pageUrl) {
      mmSend('mmscheme-card', request);
      return;
    }
    var cut = String(request.pageUrl).split('#')[0].split('?')[0];
    var mod = mmNexusModPage(cut);
    var address = mod ? mmNexusModPageUrl(mod.domain, mod.id) : cut;
    var done = false;
    function finish(facts) {
      if (done) return;
      done = true;
      if (!facts) {
        mmSend('mmscheme-card', request);
        return;
      }
      var fetched = mmIsBoilerplate(facts.description) ? '' : facts.description;
      var mine = mmIsBoilerplate(own) ? '' : own;
      var description = mine.trim().length > fetched.trim().length ? mine : fetched;
      if (!description && !facts.image) {
        mmSend('mmscheme-card', request);
        return;
      }
      mmSend('mmscheme-card', {
        source: request.source, domain: request.domain, modId: request.modId,
        name: request.name || facts.title, description: description,
        imageUrl: request.imageUrl || facts.image, pageUrl: request.pageUrl
      });
    }
    setTimeout(function () { finish(null); }, kFetchWait);
    try {
      fetch(address, { credentials: 'include', headers: { Accept: 'text/html' } })
        .then(function (answer) {
          if (!answer.ok) throw new Error('status ' + answer.status);
          return answer.text();
        })
        .then(function (html) {
          var facts;
          try { facts = pageFacts(html); } catch (e) { facts = null; }
          finish(facts);
        }, function () { finish(null); });
    } catch (e) {
      finish(null);
    }
  }

  function showBadge() {
    try {
      var badge = document.getElementById(kBadgeId);
      if (!badge) {
        badge = document.createElement('div');
        badge.id = kBadgeId;
        badge.style.cssText = 'position:fixed;right:14px;bottom:44px;z-index:2147483647;pointer-events:none;' +
          'background:rgba(13,148,136,0.92);color:#fff;font:12px/1.4 sans-serif;padding:6px 10px;border-radius:8px;' +
          'transition:opacity 0.4s;opacity:1;';
        (document.body || document.documentElement).appendChild(badge);
      }
      badge.textContent = '\u5df2\u4e3a ' + added + ' \u4e2a\u5361\u7247\u6dfb\u52a0\u4e0b\u8f7d\u6309\u94ae\uff08' + withDescription +
        ' \u4e2a\u6293\u5230\u7b80\u4ecb\uff1b\u8be6\u60c5\u9875\u63cf\u8ff0\u5728\u70b9\u51fb\u4e0b\u8f7d\u65f6\u6293\u53d6\uff09';
      badge.style.opacity = '1';
      clearTimeout(badgeTimer);
      badgeTimer = setTimeout(function () { badge.style.opacity = '0'; }, 2500);
    } catch (e) {}
  }

  function addButton(card, request) {
    card.setAttribute('data-mm-card', '1');
    var button = mmBusyButton(kLabel, kBusyLabel, kBusyFor,
      'width:calc(100% - 24px);height:34px;margin:10px 12px 4px;position:static;float:none;',
      function () { try { enrichAndSend(request); } catch (e) {} });
    button.setAttribute('data-mm-dl', '1');
    card.appendChild(button);
    added += 1;
    if (String(request.description || '').trim()) withDescription += 1;
    showBadge();
  }

  function sweep() {
    var kind = pageKind();
    if (!kind) return 0;
    var count = 0;
    var links = document.querySelectorAll('a[href]');
    for (var i = 0; i < links.length; i++) {
      try {
        var link = links[i];
        var href = String(link.getAttribute('href') || '');
        if (!href || href.charAt(0) === '#') continue;
        if (kind === 'nexus' ? href.indexOf('/mods/') === -1 : href.indexOf('/p/') === -1 && href.indexOf('/package/') === -1)
          continue;
        if (link.closest('[data-mm-card="1"]')) continue;
        var card = cardOf(link);
        if (!card || !fitsCard(card)) continue;
        var request = cardRequest(kind, link, card);
        if (!request) continue;
        addButton(card, request);
        count += 1;
      } catch (e) {}
    }
    return count;
  }

  function requestSweep() {
    clearTimeout(sweepTimer);
    sweepTimer = setTimeout(function () { try { sweep(); } catch (e) {} }, 300);
  }

  function schedule() {
    [200, 700, 1600, 3200, 6500].forEach(function (ms) {
      setTimeout(function () { try { sweep(); } catch (e) {} }, ms);
    });
  }

  window.__mmCardResweep = function () {
    try { return sweep(); } catch (e) { return 0; }
  };
  window.__mmCardDump = function () {
    var cards = document.querySelectorAll('[data-mm-card="1"]');
    var out = [];
    for (var i = 0; i < cards.length; i++) {
      var link = cards[i].querySelector('a[href*="/mods/"], a[href*="/p/"]');
      var description = cardDescription(cards[i]);
      out.push({ href: link ? String(link.href) : '', name: link ? cardName(link, cards[i]) : '', description: description,
        descriptionLength: description.length });
    }
    return out;
  };

  mmWhenReady(function () {
    schedule();
    try {
      new MutationObserver(function (records) {
        if (records.some(function (r) { return r.addedNodes && r.addedNodes.length > 0; })) requestSweep();
      }).observe(document.documentElement, { childList: true, subtree: true });
    } catch (e) {}
    mmOnHistory(schedule);
  });
  window.__mmCardBtns = true;
