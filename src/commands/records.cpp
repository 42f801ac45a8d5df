#include <fmt/format.h>

#include "commands/args.h"
#include "commands/handlers.h"

namespace korvel::commands {

// The input records are read by their codecs once those are in; until then a
// record argument answers that its reader is not built.
Result<std::any> read_record_arg(ArgKind, std::string_view record, nlohmann::json const*)
{
    return fail("该功能尚未构建：{}", record);
}

std::type_info const* record_arg_type(ArgKind, std::string_view)
{
    return nullptr;
}

std::string record_game_id(std::string_view, std::any const&)
{
    return {};
}

}
