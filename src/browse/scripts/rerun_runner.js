(function () {
  // After a finished load: the page's entries again, for cards and headers drawn late.
  function call(name) {
    try { if (typeof window[name] === 'function') window[name](); } catch (e) {}
  }
  [300, 1000, 2200, 4000].forEach(function (ms) {
    setTimeout(function () {
      call('__mmCardResweep');
      call('__mmWsResweep');
      call('__mmAuthReport');
    }, ms);
  });
})();
