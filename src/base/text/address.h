#pragma once

// What an address text names: a web address, a `data:` URL, or anything else,
// which callers read as a local path. Schemes match without regard to ASCII
// letter case, as URL schemes do. The text is read as given; callers that
// accept blanks around it trim first.

#include <string_view>

namespace korvel {

enum class AddressKind { Web,
    Data,
    Local };

AddressKind address_kind(std::string_view text);

// Whether the text begins with the prefix, ASCII letters compared without case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

}
