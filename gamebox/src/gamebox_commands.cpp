#include "gamebox_commands.h"

#include "base/json/json.h"

#include "mod_manager_launcher.h"
#include "wallpaper_library.h"

namespace korvel::gamebox {

namespace {

char const* json_kind(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer";
    case nlohmann::json::value_t::number_float:
        return "floating point";
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Result<std::string> text_argument(std::string const& command, std::string const& body, char const* key)
{
    auto parsed = json::parse_message(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!parsed)
        return fail("invalid args for command `{}`: the arguments are not JSON", command);
    auto const& args = *parsed;
    if (!args.is_object())
        return fail("invalid args for command `{}`: expected an object of arguments", command);
    auto it = args.find(key);
    if (it == args.end())
        return fail("invalid args `{}` for command `{}`: missing field `{}`", key, command, key);
    if (!it->is_string())
        return fail("invalid args `{}` for command `{}`: invalid type: {}, expected a string", key, command,
            json_kind(*it));
    return it->get<std::string>();
}

CommandAnswer answer(Result<nlohmann::ordered_json> result)
{
    if (!result)
        return CommandAnswer::error(result.error());
    return CommandAnswer::json(result->dump());
}

}

std::string command_not_found_text(std::string const& name)
{
    return fmt::format("command {} not found", name);
}

std::optional<CommandAnswer> gamebox_invoke_handler(GameboxEnvironment const& env, std::string const& name,
    std::string const& body)
{
    if (name == "list_wallpapers") {
        auto items = list_wallpapers(env);
        if (!items)
            return CommandAnswer::error(items.error());
        auto list = nlohmann::ordered_json::array();
        for (auto const& item : *items)
            list.push_back(to_json(item));
        return CommandAnswer::json(list.dump());
    }
    if (name == "import_wallpaper") {
        auto src = text_argument(name, body, "src");
        if (!src)
            return CommandAnswer::error(src.error());
        auto stored = import_wallpaper(env, *src);
        if (!stored)
            return CommandAnswer::error(stored.error());
        return answer(nlohmann::ordered_json(*stored));
    }
    if (name == "delete_wallpaper") {
        auto path = text_argument(name, body, "path");
        if (!path)
            return CommandAnswer::error(path.error());
        auto deleted = delete_wallpaper(env, *path);
        if (!deleted)
            return CommandAnswer::error(deleted.error());
        return CommandAnswer::json("null");
    }
    if (name == "launch_mod_manager") {
        auto launched = launch_mod_manager(env);
        if (!launched)
            return CommandAnswer::error(launched.error());
        return CommandAnswer::json("null");
    }
    return std::nullopt;
}

}
