/*
 * Reads the account name kept in login.json through a JSON codec that requires the username field,
 * and treats an unusable file as no saved account.
 */
#include "workshop/saved_login.h"

#include "base/atomic_file.h"
#include "base/text/unicode.h"

namespace korvel::workshop {

json::RecordCodec<SavedLogin> const& json_codec(json::Tag<SavedLogin>)
{
    static json::RecordCodec<SavedLogin> const codec {"SavedLogin", {
                                                                        json::field("username", &SavedLogin::username).required(),
                                                                    }};
    return codec;
}

std::optional<std::string> read_saved_login(std::filesystem::path const& tool_dir)
{
    auto text = read_file(tool_dir / "login.json");
    if (!text)
        return std::nullopt;
    auto login = json::read_text<SavedLogin>(*text);
    // Trimming only decides whether the name is blank; " bob " is returned with its spaces.
    if (!login || trim_text(login->username).empty())
        return std::nullopt;
    return std::move(login->username);
}

}
