#pragma once

// The proxy the user set for the whole system, as an address an HTTP client
// takes ("http://host:port", "https://...", "socks5://..."). On Linux it is the
// proxy variables of the environment; on Windows the Internet settings of the
// current user, read with `reg`, whose output proxy_from_reg_output() reads.

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace korvel::platform {

// The variables read, in this order; the first that holds a value wins.
inline constexpr std::string_view kProxyVariables[]
    = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

// A value with a scheme ("http://", "https://", "socks...") as it stands;
// anything else, the empty text included, with "http://" put in front.
std::string normalize_proxy_url(std::string_view value);

// The proxy of `reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"`:
// none unless a ProxyEnable line holds 0x1 and a ProxyServer line names a
// server; of a per-protocol list ("http=p:80;https=p:443") the first https or
// http entry.
std::optional<std::string> proxy_from_reg_output(std::string_view reg_stdout);

// The system proxy, normalised; none when no variable holds one.
std::optional<std::string> read_system_proxy(Environment const& environment);

// The address without the user name and password it may carry, for log lines.
std::string proxy_for_log(std::string_view proxy);

}
