#include "catalog/card_download.h"

namespace korvel::catalog {

std::string card_download_error_text(CardDownloadFailure const& failure)
{
    struct Text {
        std::string operator()(MissingApiKey const&) const { return kCardMissingKeyText; }
        std::string operator()(NeedsWebAuthorization const&) const { return kCardNeedsAuthorizationText; }
        std::string operator()(Failed const& failed) const { return failed.error; }
    };
    return std::visit(Text {}, failure);
}

}
