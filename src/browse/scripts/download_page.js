  // Called with the address of a download the page started: reports the
  // page's mod name, description and picture for it, once.
  var pageUrl = String(window.location.href);
  try {
    var name = '';
    var headings = document.querySelectorAll('h1');
    for (var i = 0; i < headings.length; i++) {
      var heading = mmCollapse(headings[i].textContent);
      if (heading.length >= 2 && heading.length <= 200) { name = heading; break; }
    }
    if (!name) name = mmCollapse(document.title).split(/\s[-–—|]\s/)[0];
    var description = mmCut(mmBodyDescription('', false), 1500);
    var image = '';
    var meta = document.querySelector('meta[property="og:image"]');
    if (meta) image = String(meta.getAttribute('content') || '').trim();
    if (!image || /^data:image/i.test(image)) {
      var picture = document.querySelector('article img, [id*="description"] img, [class*="description"] img, main img');
      image = picture ? String(picture.currentSrc || picture.src || '') : '';
    }
    var record = { downloadUrl: downloadUrl, name: mmCut(name, 200), description: description,
      imageUrl: mmCut(image, 1000), pageUrl: pageUrl };
    var mod = description.length >= 40 ? null : mmNexusModPage(pageUrl);
    if (!mod) {
      mmSend('mmscheme-meta', record);
    } else {
      var done = false;
      var finish = function (html) {
        if (done) return;
        done = true;
        try {
          var fetched = mmCut(mmBodyDescription(html || '', false), 1500);
          if (fetched.length > record.description.length) record.description = fetched;
        } catch (e) {}
        mmSend('mmscheme-meta', record);
      };
      setTimeout(function () { finish(''); }, 2500);
      fetch(mmNexusModPageUrl(mod.domain, mod.id), { credentials: 'include', headers: { Accept: 'text/html' } })
        .then(function (answer) { return answer.ok ? answer.text() : ''; })
        .then(finish, function () { finish(''); });
    }
  } catch (e) {
    mmSend('mmscheme-meta', { downloadUrl: downloadUrl, pageUrl: pageUrl });
  }
