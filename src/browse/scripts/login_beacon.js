  // Tells the back end whether the user is signed in to Nexus Mods, once per change.
  if (window.__mmAuth) return;
  window.__mmAuth = true;
  var lastSent = null;
  var debounce = null;

  function detect() {
    if (!mmOnNexusSite()) return null;
    var profile = ('next.' + MM.sites.nexus + '/profile').toLowerCase();
    var links = document.querySelectorAll('a[href]');
    for (var i = 0; i < links.length; i++) {
      var href = String(links[i].getAttribute('href') || '').toLowerCase();
      var absolute = String(links[i].href || '').toLowerCase();
      if (href.indexOf('sign_out') !== -1 || href.indexOf('/users/myaccount') !== -1 || absolute.indexOf(profile) !== -1)
        return true;
    }
    var avatar = document.querySelector('header img[src*="avatar"], [class*="header"] img[src*="avatar"], nav img[src*="avatar"]');
    if (avatar && mmVisible(avatar)) return true;
    var signIn = document.querySelector('a[href*="auth/sign_in"], a[href*="/users/login"]');
    if (signIn && mmVisible(signIn)) return false;
    var controls = document.querySelectorAll('header a, header button');
    for (var j = 0; j < controls.length; j++) {
      var label = mmCollapse(controls[j].textContent).toLowerCase();
      if (/^(log in|log in\/sign up|登录|登 录)$/.test(label) && mmVisible(controls[j])) return false;
    }
    return null;
  }

  function send() {
    try {
      if (window.top !== window || document.readyState !== 'complete') return;
      var state = detect();
      if (state === null || state === lastSent) return;
      lastSent = state;
      mmSend('mmscheme-auth', { v: state, u: String(window.location.href) });
    } catch (e) {}
  }

  function schedule() {
    [200, 800, 1800, 3500, 7000, 12000].forEach(function (ms) { setTimeout(send, ms); });
  }

  window.__mmAuthReport = send;

  mmWhenReady(function () {
    schedule();
    try {
      new MutationObserver(function (records) {
        var relevant = records.some(function (r) { return r.type === 'characterData' || (r.addedNodes && r.addedNodes.length > 0); });
        if (!relevant) return;
        clearTimeout(debounce);
        debounce = setTimeout(send, 400);
      }).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
    } catch (e) {}
    mmOnHistory(schedule);
    window.addEventListener('load', function () { setTimeout(send, 300); setTimeout(send, 2000); });
  });
