#pragma once

// Addresses as services and pages send them, made into addresses libcurl
// accepts: a real download address may hold a blank ("…/Scrollable
// Storage-1.0.zip"), non-ASCII letters or a host in Unicode. Bytes outside the
// URL syntax in the path and the query are percent-encoded as UTF-8, escapes
// already there are kept, the host goes to punycode and the fragment, which is
// never sent, is dropped. Every address the back end fetches from outside
// input goes through here first.

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::net {

// The http or https address libcurl will take for `text`, or why there is none.
Result<std::string> outbound_address(std::string_view text);

// One path segment with its percent-escapes decoded, invalid UTF-8 replaced by
// U+FFFD: the name a file taken from an address is given.
std::string percent_decoded_segment(std::string_view segment);

}
