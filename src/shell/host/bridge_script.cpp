/*
 * Builds the JavaScript that gives a page its window.__KORVEL__ object, by filling two markers in
 * a fixed script text. In the page, calls leave as POST requests through post(), which adds the
 * token header and turns answers into JSON values, byte buffers or thrown text. Events come back
 * through deliver(), which is exposed as __dispatch and, on loopback, is fed by an EventSource.
 * The listeners map ties this together: listen() registers handlers under an event name and
 * deliver() calls them.
 */
#include "shell/host/bridge_script.h"

#include <string_view>

namespace korvel::shell {

namespace {

// The early return keeps a second injection from replacing the bridge and losing its listeners. On
// loopback the token from the address is kept in sessionStorage, so a reload in the same tab
// without the parameter still finds it; the catch covers storage that throws. streamed records the
// names already subscribed: two listen() calls for one event share one EventSource listener, so
// each handler runs once per message. deliver() walks a copy of the handlers and catches their
// errors, so one that throws does not stop the rest.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__KORVEL__) return;
  var transport = '@TRANSPORT@';
  // Under the desktop host the window's frame secret, present in its top frame only.
  var token = '@FRAME_TOKEN@' || null;
  if (transport === 'loopback') {
    var fromAddress = new URLSearchParams(window.location.search).get('token');
    try {
      if (fromAddress) window.sessionStorage.setItem('korvel-token', fromAddress);
      token = fromAddress || window.sessionStorage.getItem('korvel-token');
    } catch (e) {
      token = fromAddress;
    }
  }
  var listeners = new Map();
  var nextListenerId = 1;
  var eventSource = null;
  var streamed = new Set();

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || (typeof Blob !== 'undefined' && value instanceof Blob);
  }

  function post(path, body) {
    var headers = {};
    var payload;
    if (isBytes(body)) {
      headers['Content-Type'] = 'application/octet-stream';
      payload = body;
    } else {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body === undefined ? {} : body);
    }
    if (token) headers['X-Korvel-Token'] = token;
    return fetch(path, { method: 'POST', headers: headers, body: payload }).then(function (response) {
      var type = response.headers.get('Content-Type') || '';
      if (response.ok) {
        if (type.indexOf('application/json') === 0) return response.text().then(function (text) { return text === '' ? null : JSON.parse(text); });
        return response.arrayBuffer();
      }
      return response.text().then(function (text) {
        var message = text;
        try { message = JSON.parse(text); } catch (e) { /* a plain text reason */ }
        throw typeof message === 'string' ? message : text;
      });
    });
  }

  function deliver(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function openStream(name) {
    if (transport !== 'loopback' || streamed.has(name)) return;
    if (!eventSource) eventSource = new EventSource('/ipc-events?token=' + encodeURIComponent(token || ''));
    streamed.add(name);
    eventSource.addEventListener(name, function (message) {
      var payload = null;
      try { payload = JSON.parse(message.data); } catch (e) { payload = message.data; }
      deliver(name, payload);
    });
  }

  function hostOp(name, body) { return post('/ipc-host/' + name, body === undefined ? {} : body); }

  var bridge = {
    host: transport,
    invoke: function (command, args) {
      return post('/ipc/' + encodeURIComponent(command), args);
    },
    listen: function (name, handler) {
      var handlers = listeners.get(name);
      if (!handlers) { handlers = new Map(); listeners.set(name, handlers); }
      var id = nextListenerId++;
      handlers.set(id, handler);
      openStream(name);
      return Promise.resolve(function () { handlers.delete(id); });
    },
    emit: function (name, payload) {
      return post('/ipc-event/' + encodeURIComponent(name), payload === undefined ? null : payload);
    },
    convertFileSrc: function (path) {
      var address = '/local-file/' + encodeURIComponent(path);
      if (transport === 'loopback') address += '?token=' + encodeURIComponent(token || '');
      return (transport === 'loopback' ? window.location.origin : 'korvel://app') + address;
    },
    window: {
      minimize: function () { return hostOp('window-minimize'); },
      toggleMaximize: function () { return hostOp('window-toggle-maximize'); },
      close: function () { return hostOp('window-close'); },
      startDragging: function () { return hostOp('window-start-dragging'); }
    },
    dialog: {
      open: function (options) { return hostOp('dialog-open', { options: options || {} }); },
      save: function (options) { return hostOp('dialog-save', { options: options || {} }); },
      message: function (text, options) { return hostOp('dialog-message', { message: String(text), options: options || {} }); },
      list: function (request) { return hostOp('dialog-list', request || {}); }
    },
    __dispatch: deliver
  };
  Object.defineProperty(window, '__KORVEL__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";

}

// For Loopback the frame_token argument is ignored and an empty text is inserted, so the script's
// "|| null" yields null until its loopback branch looks in the address and in sessionStorage. A
// Desktop call that leaves frame_token at its default also ends with null, and post() then sends
// no X-Korvel-Token header.
std::string bridge_script(BridgeTransport transport, std::string_view frame_token)
{
    std::string script(kScript);
    // The marker must occur in kScript: otherwise find() gives npos and replace() throws
    // std::out_of_range. Only the first occurrence is filled.
    auto replace = [&](std::string_view marker, std::string_view text) {
        script.replace(script.find(marker), marker.size(), text);
    };
    // The inserted word becomes bridge.host and is compared with 'loopback' inside the script, so
    // the spelling here and there must stay the same.
    replace("@TRANSPORT@", transport == BridgeTransport::Desktop ? "desktop" : "loopback");
    // The token is hex digits only, so it stands in the quotes as it is.
    replace("@FRAME_TOKEN@", transport == BridgeTransport::Desktop ? frame_token : std::string_view());
    return script;
}

}
