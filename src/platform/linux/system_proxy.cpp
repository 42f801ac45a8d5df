/*
 * Takes the proxy from the first of kProxyVariables that is not empty once trimmed; a blank one
 * counts as unset and the next is tried.
 */
#include "platform/system_proxy.h"

#include "base/text/unicode.h"

namespace korvel::platform {

std::optional<std::string> read_system_proxy(Environment const& environment)
{
    for (auto name : kProxyVariables) {
        auto value = environment.get(name);
        if (!value)
            continue;
        auto const trimmed = trim_text(*value);
        if (!trimmed.empty())
            return normalize_proxy_url(trimmed);
    }
    return std::nullopt;
}

}
