#pragma once

// Addresses read the way a browser reads them, for the browsing view and the
// `nxm` links it hands over: the scheme and host lower-cased, the path as its
// segments exactly as written, the query as form-urlencoded pairs. libcurl
// parses; what libcurl and a browser would read differently (a "\", tabs,
// line breaks, blanks, control characters, a non-ASCII or percent-encoded
// host, an encoded dot segment, no "//" after the scheme) is refused rather
// than guessed at, so the two can never disagree about what was asked for.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"

namespace korvel::net {

struct WebUrl {
    std::string scheme; // lower case
    std::string host; // lower case, without a port; empty when the address has none
    // The path after its leading "/", split at every "/", empty segments kept;
    // none for an address of a non-web scheme that names no path.
    std::vector<std::string> path_segments;
    std::string query; // after the first "?", without the fragment; "" when there is none
};

// An absolute address with "//" after its scheme, or why it is refused.
Result<WebUrl> parse_web_url(std::string_view text);

// The pairs of a query by the application/x-www-form-urlencoded rules: split
// at "&", empty pieces skipped, name and value split at the first "=", "+"
// read as a blank, percent-escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<QueryParam> form_urlencoded_pairs(std::string_view query);

// The address parses and its scheme is http or https.
bool is_http_url(std::string_view text);

// The text up to its first "?" or "#": what a log line may show of a link
// whose query carries a one-time key.
std::string_view without_query(std::string_view text);

}
