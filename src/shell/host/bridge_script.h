#pragma once

// The page's one way to the host: the object `window.__KORVEL__`, injected
// before any page script runs, whichever host serves the page.
//
//   invoke(command, args?)      -> Promise of the JSON answer (an ArrayBuffer for
//                                  byte answers); rejects with the error text
//   listen(event, handler)      -> Promise of an unlisten function; handler({ event, payload })
//   emit(event, payload?)       -> Promise; a page event such as "desktop://frontend-ready"
//   convertFileSrc(path)        -> an address that loads the local file `path`
//   window.{minimize, toggleMaximize, close, startDragging}()  -> Promise
//   dialog.{open, save}(options) -> Promise of a path, a list of paths or null
//   dialog.message(text, options?) -> Promise
//   host                         "desktop" or "loopback"
//
// Under the desktop host the back end's events arrive through
// `__KORVEL__.__dispatch(name, payload)`; under the loopback host through an
// event stream. Byte arguments (ArrayBuffer, typed arrays, Blob) are sent as
// the raw body.

#include <string>
#include <string_view>

namespace korvel::shell {

enum class BridgeTransport { Desktop,
    Loopback };

// Address prefixes shared by both hosts.
inline constexpr char kIpcPrefix[] = "/ipc/";
inline constexpr char kIpcEventPrefix[] = "/ipc-event/";
inline constexpr char kHostOpPrefix[] = "/ipc-host/";
inline constexpr char kLocalFilePrefix[] = "/local-file/";

// `frame_token` (desktop only) is the window's secret that every call carries
// (see page_caller.h); the script keeps it in its closure, not on the bridge.
std::string bridge_script(BridgeTransport transport, std::string_view frame_token = {});

}
