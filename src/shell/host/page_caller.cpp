#include "shell/host/page_caller.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/crypto/random.h"
#include "base/log.h"

namespace korvel::shell {

namespace {

bool same_secret(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Requests of our own page carry our origin; WebKit may also send "null" for
// a scheme of its own. Anything else is another site's page.
std::optional<std::string> foreign_origin(PageCall const& call, std::string_view own_origin)
{
    if (!call.from_own_window)
        return std::string("the request does not come from a window of this program");
    if (call.origin && *call.origin != own_origin && *call.origin != "null")
        return fmt::format("the request comes from another origin ({})", *call.origin);
    return std::nullopt;
}

}

std::string new_frame_token()
{
    auto token = crypto::random_hex_token(24);
    if (!token) {
        // Without a secret every frame could call the back end; refuse to run.
        log::get("korvel_lib::desktop_shell")->critical("page_caller: no random source for the frame token");
        std::abort();
    }
    return *token;
}

std::optional<std::string> refuse_bridge_call(PageCall const& call, std::string_view own_origin)
{
    if (auto foreign = foreign_origin(call, own_origin))
        return foreign;
    // An empty window secret would let a request without the header pass.
    if (call.window_token.empty() || !call.token || !same_secret(*call.token, call.window_token))
        return std::string("the request does not come from the top frame of the page");
    return std::nullopt;
}

std::optional<std::string> refuse_local_file(PageCall const& call, std::string_view own_origin)
{
    return foreign_origin(call, own_origin);
}

}
