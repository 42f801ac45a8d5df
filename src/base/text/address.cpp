/*
 * Sorts an address text by its leading scheme: address_kind tries the web prefixes, then "data:",
 * and lets everything else, the empty text included, fall to Local.
 */
#include "base/text/address.h"

#include <algorithm>

#include "base/text/ascii.h"

namespace korvel {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

AddressKind address_kind(std::string_view text)
{
    if (starts_with_ascii_nocase(text, "http://") || starts_with_ascii_nocase(text, "https://"))
        return AddressKind::Web;
    if (starts_with_ascii_nocase(text, "data:"))
        return AddressKind::Data;
    return AddressKind::Local;
}

}
