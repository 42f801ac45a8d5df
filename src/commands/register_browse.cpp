// The browsing view's quick commands: taking an `nxm` link apart, and a card
// download sent from the page's own catalogue (its outcome arrives by events).

#include "browse/card_requests.h"
#include "browse/nxm_links.h"
#include "commands/handlers.h"

namespace korvel::commands {

void register_browse(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("parse_nxm_url", [](Call&, std::string url) { return browse::parse_nxm_url(url); });
    handlers.direct("retry_card_download", [machine](Call& call, model::CardDownloadRequest request) {
        if (call.runtime != nullptr)
            browse::spawn_card_request(browse::browse_app(*call.runtime, call.events, machine), std::move(request));
        return Output::null();
    });
}

}
