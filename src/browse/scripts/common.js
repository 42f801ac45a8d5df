  // What every page script of the browsing view shares. The back end puts
  // MM_CONFIG in front of this text when it builds the view: the view's key,
  // the sites' domains and their canonical bases.
  var MM = MM_CONFIG;

  // A message to the back end: the record's JSON, percent-encoded, then the
  // view's key, which only the scripts of the top frame know. The bare
  // `location` is the page's; a test hands in one that records the address.
  function mmMessage(scheme, record) {
    return scheme + ':?d=' + encodeURIComponent(JSON.stringify(record)) + '&mmk=' + MM.key;
  }
  function mmSend(scheme, record) {
    location.href = mmMessage(scheme, record);
  }

  function mmHost() {
    try { return String(window.location.hostname || '').toLowerCase(); } catch (e) { return ''; }
  }
  // A page is on a site when its host is the site's domain or one of its
  // sub-domains; a host that merely contains the domain is another site.
  function mmHostIsOn(domain) {
    var host = mmHost();
    domain = String(domain || '').toLowerCase();
    return !!domain && (host === domain || host.slice(-(domain.length + 1)) === '.' + domain);
  }
  function mmOnNexusSite() { return mmHostIsOn(MM.sites.nexus); }
  function mmOnThunderstore() { return mmHostIsOn(MM.sites.thunderstore); }
  function mmOnSteamCommunity() { return mmHostIsOn(MM.sites.steamCommunity); }

  function mmNexusModPageUrl(gameDomain, modId) {
    return MM.bases.nexus + '/' + encodeURIComponent(gameDomain) + '/mods/' + encodeURIComponent(modId);
  }
  function mmThunderstorePackageUrl(community, owner, name) {
    return MM.bases.thunderstore + '/c/' + encodeURIComponent(community) + '/p/' + encodeURIComponent(owner) + '/' +
      encodeURIComponent(name) + '/';
  }
  // The game domain and mod id of a Nexus mod page address, or null.
  function mmNexusModPage(url) {
    var domain = String(MM.sites.nexus || '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    var match = new RegExp(domain + '/(?:games/)?([A-Za-z0-9][A-Za-z0-9_-]+)/mods/(\\d+)', 'i').exec(String(url || ''));
    if (!match || match[1].toLowerCase() === 'games') return null;
    return { domain: match[1].toLowerCase(), id: match[2] };
  }

  function mmCollapse(text) {
    return String(text || '').replace(/\s+/g, ' ').trim();
  }
  function mmCut(text, max) {
    text = String(text || '');
    return text.length > max ? text.slice(0, max) : text;
  }

  // The common entities, one after another: "&amp;" first, so that an
  // entity behind it is decoded too ("&amp;lt;" gives "<").
  function mmDecodeEntities(text) {
    return String(text || '')
      .replace(/&amp;/g, '&')
      .replace(/&quot;/g, '"')
      .replace(/&#39;/g, "'")
      .replace(/&apos;/g, "'")
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&nbsp;/g, ' ');
  }

  // HTML to plain text: line tags become line breaks, other tags go, the
  // common entities are decoded ("&amp;" first), and the lines are tidied.
  function mmHtmlToText(html) {
    var text = String(html || '')
      .replace(/<br\s*\/?>/gi, '\n')
      .replace(/<\/(?:p|div|li|h[1-6]|tr|section)\s*>/gi, '\n')
      .replace(/<[^>]*>/g, '');
    text = mmDecodeEntities(text);
    return text.split('\n').map(function (line) { return line.replace(/\s+/g, ' ').trim(); })
      .filter(function (line) { return line.length > 0; }).join('\n');
  }

  var kDescriptionSelectors = ['[data-e2eid="mod-description"]', '#mod_description_container', '.mod_description',
    '[id="mod-description"]'];

  // The mod description container's text in an HTML text: its inner HTML up
  // to the first closing div followed by a second one, else up to the first
  // closing div, section or article within 120,000 characters.
  function mmDescriptionFromHtml(html) {
    var open = /<div[^>]*\b(?:id|data-e2eid)\s*=\s*["']mod[-_]?description(?:[-_]?container)?["'][^>]*>/i.exec(html);
    if (!open) return '';
    var rest = html.slice(open.index + open[0].length);
    var end = /<\/div>\s*<\/div>/i.exec(rest);
    var inner = end ? rest.slice(0, end.index) : '';
    if (!end) {
      var window120k = rest.slice(0, 120000);
      var close = /<\/(?:div|section|article)>/i.exec(window120k);
      inner = close ? window120k.slice(0, close.index) : '';
    }
    return mmHtmlToText(inner);
  }

  // The body description: the fetched HTML's container, then the current
  // page's; the card-button script (`forCards`) passes over a container that
  // holds a card button and last takes the page's longest plain `div` text.
  function mmBodyDescription(html, forCards) {
    if (html) {
      var fromHtml = mmDescriptionFromHtml(String(html));
      if (fromHtml.length >= 40) return mmCut(fromHtml, 1200);
    }
    for (var i = 0; i < kDescriptionSelectors.length; i++) {
      var element = document.querySelector(kDescriptionSelectors[i]);
      if (!element) continue;
      if (forCards && element.querySelector('[data-mm-dl]')) continue;
      var text = mmHtmlToText(element.innerHTML);
      if (text.length >= 40) return mmCut(text, 1200);
      break;
    }
    if (!forCards) return '';
    var longest = '';
    var divs = document.querySelectorAll('div');
    for (var j = 0; j < divs.length; j++) {
      if (divs[j].querySelector('div, a[href*="/mods/"]')) continue;
      var plain = mmCollapse(divs[j].textContent);
      if (plain.length > longest.length) longest = plain;
    }
    return longest.length >= 80 ? mmCut(longest, 1200) : '';
  }

  function mmIsBoilerplate(text) {
    var lower = String(text || '').toLowerCase();
    return lower.indexOf('open-source mod manager') !== -1 || lower.indexOf('open source mod manager') !== -1 ||
      lower.indexOf('强大开源') !== -1 || lower.indexOf('开源模组管理器') !== -1;
  }

  function mmVisible(element) {
    if (!element || !element.getBoundingClientRect) return false;
    var box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  }

  // Calls `step` on DOMContentLoaded, or now when the document is past loading.
  function mmWhenReady(step) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', step, { once: true });
    else step();
  }

  // Calls `step` after every history change of the page.
  function mmOnHistory(step) {
    ['pushState', 'replaceState'].forEach(function (name) {
      var original = history[name];
      if (typeof original !== 'function') return;
      history[name] = function () {
        var answer = original.apply(this, arguments);
        try { step(); } catch (e) {}
        return answer;
      };
    });
    window.addEventListener('popstate', function () { try { step(); } catch (e) {} });
  }

  // Ends an event where it is, so that the site's own handlers never see a press on our buttons.
  function mmSwallow(event) {
    event.preventDefault();
    event.stopPropagation();
    if (event.stopImmediatePropagation) event.stopImmediatePropagation();
  }

  var mmButtonLook = 'display:block;box-sizing:border-box;border-radius:10px;border:1px solid rgba(20,184,166,0.85);' +
    'background:linear-gradient(135deg,rgba(14,165,233,0.35),rgba(20,184,166,0.35));color:#e6fffb;' +
    'font:600 12px/1 sans-serif;cursor:pointer;white-space:nowrap;';

  // A download button: `act` runs on a click at most once per `busyFor` milliseconds, the button reading
  // `busyLabel` meanwhile; presses never reach the site.
  function mmBusyButton(label, busyLabel, busyFor, extraStyle, act) {
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.style.cssText = mmButtonLook + extraStyle;
    button.addEventListener('mouseenter', function () {
      button.style.background = 'linear-gradient(135deg,rgba(14,165,233,0.6),rgba(20,184,166,0.6))';
    });
    button.addEventListener('mouseleave', function () {
      button.style.background = 'linear-gradient(135deg,rgba(14,165,233,0.35),rgba(20,184,166,0.35))';
    });
    ['mousedown', 'mouseup', 'pointerdown', 'pointerup'].forEach(function (type) {
      button.addEventListener(type, mmSwallow, true);
    });
    var busy = false;
    button.addEventListener('click', function (event) {
      mmSwallow(event);
      // Only a person's click counts: a click that the page's own script
      // makes (element.click(), dispatchEvent) is not trusted.
      if (!event.isTrusted) return;
      if (busy) return;
      busy = true;
      button.textContent = busyLabel;
      setTimeout(function () {
        busy = false;
        button.textContent = label;
      }, busyFor);
      act();
    }, true);
    return button;
  }
