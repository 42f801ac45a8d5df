/*
 * Describes the tools to the model, reads the arguments it sends back and words the card on which
 * the user confirms a write. ai_tool_definitions marks each tool as read or write, and
 * ai_tool_write_flag looks that mark up when a call arrives. The preview and the tools themselves
 * read arguments through the same three readers, which treat a value of the wrong type like a
 * missing one. Model-written text passes through ai_card_value or ai_card_host before it reaches
 * the card. AiReadToolRunner maps names to functions and holds the only state here.
 */
#include "ai/ai_tools.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include "ai/ai_settings.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "net/http_client.h"

namespace korvel::ai {

namespace {

using model::AiToolAccess;
using nlohmann::json;

// Points at string literals; schema() copies the text into the JSON.
struct Arg {
    char const* name;
    char const* type;
    char const* description;
};

// Builds a strict object schema: each argument is required and no others are allowed. An argument
// that may be left open therefore has to say so in its description, for example by asking for an
// empty string.
json schema(std::vector<Arg> const& args, json sort_enum = nullptr)
{
    // Created explicitly as an object and an array, because a default JSON value is null: a tool
    // without arguments must still yield {} and [].
    auto properties = json::object();
    auto required = json::array();
    for (auto const& arg : args) {
        json property = {{"type", arg.type}, {"description", arg.description}};
        // `name` is a plain pointer, so the view is needed to compare characters rather than
        // addresses.
        if (std::string_view(arg.name) == "sort" && !sort_enum.is_null())
            property["enum"] = sort_enum;
        properties[arg.name] = std::move(property);
        required.push_back(arg.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
        {"additionalProperties", false}};
}

model::AiToolDefinition read_tool(std::string name, std::string description, json parameters)
{
    return {std::move(name), std::move(description), std::move(parameters), AiToolAccess::Read};
}

model::AiToolDefinition write_tool(std::string name, std::string description, json parameters)
{
    return {std::move(name), std::move(description), std::move(parameters), AiToolAccess::Write};
}

}

// The names must match the strings compared in ai_tool_dispatch, execute_ai_write_tool and
// ai_write_tool_preview, and the argument names and types those their code reads. A tool renamed
// only here would be offered and then answered as unknown.
std::vector<model::AiToolDefinition> ai_tool_definitions(std::string_view open_log_dir_name)
{
    return {
        read_tool("search_steam_app", "按游戏名称搜索 Steam 商店，返回候选游戏的 app_id。想下载 Steam 创意工坊物品时，先用它把游戏名换成 app_id。",
            schema({{"name", "string", "游戏名称，中文或英文都可以，例如 鬼谷八荒"}})),
        read_tool("get_workshop_item", "查询 Steam 创意工坊物品的详情（标题、简介、大小、订阅数、所属游戏 app_id）。参数可以是物品链接、物品 ID 数字。",
            schema({{"input", "string", "工坊物品链接（sharedfiles/filedetails/?id=...）或纯数字物品 ID"}})),
        read_tool("get_nexus_mod_info", "查询 Nexus Mods 某个 mod 的名称、简介和预览图。需要分区域名（domain，例如 cyberpunk2077）和数字 mod_id。",
            schema({{"domain", "string", "N网分区域名，例如 cyberpunk2077、skyrimspecialedition"},
                {"mod_id", "string", "N网 mod 的数字 ID"}})),
        read_tool("search_nexus_mods",
            "在某个游戏的 Nexus Mods 分区里做**全库搜索**，可按下载量/点赞/发布日期/更新时间排序，并用关键词搜名字。凡涉及“找某个 mod”“哪个下载最多/最热门/最新”“有没有 XX 功能的 mod”都直接用它（不要反问用户要链接，先搜）。参数里的 game 就是游戏名（用户没明说游戏时，先用 list_games 看当前游戏）。返回里会带命中总数，说明这是全库结果而不是榜单。搜不到时换更短的关键词再试一次（例如把 'Drug Dealer Build Your Empire' 缩短成 'Drug Dealer'），别只搜一次就放弃。",
            schema({{"game", "string", "游戏名称（中文或英文），例如 赛博朋克2077；也可以直接给 N网分区域名，例如 cyberpunk2077"},
                       {"sort", "string", "排序方式：downloads=按下载量（用户说“最多/最热”时选它），rating=按点赞，new=按发布日期，updatedAt=按最后更新"},
                       {"keyword", "string", "搜索关键词，匹配 mod 名称（模糊包含匹配，不区分大小写）。用户给了 mod 名字时把名字填进来；只是想看榜单就传空字符串"},
                       {"limit", "integer", "返回条数，1~20，一般传 5 或 10"}},
                json::array({"downloads", "rating", "new", "updatedAt"}))),
        read_tool("list_games", "列出管理器里已经配置的游戏（含游戏 ID、名称、mod 目录、安装目录）。下载或导入前需要知道 game_id 时用它。", schema({})),
        read_tool("search_local_mods", "在本地已安装的 mod 里按关键词搜索（匹配名称、文件名、描述），返回是否已装、是否启用。用于回答“我装过这个吗”。",
            schema({{"keyword", "string", "搜索关键词，留空字符串表示列出全部"},
                {"game_id", "string", "限定某个游戏的 ID；不确定就传空字符串表示当前/全部游戏"}})),
        write_tool("download_workshop_item", "下载一个 Steam 创意工坊物品（需要用户确认）。",
            schema({{"app_id", "integer", "游戏的 Steam app_id"}, {"item_id", "integer", "工坊物品 ID"}, {"name", "string", "物品名称"}})),
        write_tool("download_nexus_mod_by_id", "按分区域名和 mod ID 下载 Nexus Mods 的 mod（需要用户确认）。",
            schema({{"domain", "string", "N网分区域名"}, {"mod_id", "string", "N网 mod 的数字 ID"},
                {"game_id", "string", "导入到的游戏 ID"}, {"name", "string", "mod 名称"}})),
        write_tool("download_nexus_mod", "按页面链接下载 Nexus Mods 的 mod（需要用户确认）。",
            schema({{"url", "string", "mod 页面链接"}, {"game_id", "string", "导入到的游戏 ID"}, {"name", "string", "mod 名称"}})),
        write_tool("toggle_mod", "启用或停用一个本地 mod（需要用户确认）。",
            schema({{"game_id", "string", "游戏 ID"}, {"file_name", "string", "mod 文件名"}, {"enabled", "boolean", "启用为 true，停用为 false"}})),
        read_tool(std::string(open_log_dir_name), "在文件管理器里打开管理器的日志目录，便于排查下载失败原因。", schema({})),
    };
}

// Callers must check for a value before using it, since an unknown name and a read tool are
// different answers. If a name occurs twice, the first definition decides.
std::optional<bool> ai_tool_write_flag(std::vector<model::AiToolDefinition> const& definitions, std::string_view name)
{
    for (auto const& definition : definitions)
        if (definition.name == name)
            return definition.access == AiToolAccess::Write;
    return std::nullopt;
}

std::string ai_tool_arg_text(json const& arguments, std::string_view key)
{
    if (!arguments.is_object())
        return {};
    auto it = arguments.find(key);
    // The type check has to come first: get_ref throws when the value is not a string.
    if (it == arguments.end() || !it->is_string())
        return {};
    return trim_text(it->get_ref<std::string const&>());
}

std::optional<std::int64_t> ai_tool_arg_integer(json const& arguments, std::string_view key)
{
    if (!arguments.is_object())
        return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end())
        return std::nullopt;
    // Tested before the signed case because is_number_integer is also true for unsigned values.
    // Without the range check, 9223372036854775808, one above the largest signed value, would wrap
    // to a negative number; here it counts as absent.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    // Reached by negative numbers from parsed JSON and by values stored as signed. 5.0 is a float
    // and "5" a text, so both are absent.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<bool> ai_tool_arg_bool(json const& arguments, std::string_view key)
{
    if (!arguments.is_object())
        return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::string ai_card_value(std::string_view text)
{
    std::string kept;
    std::size_t count = 0;
    bool cut = false;
    // next_code_point moves `offset` past the character it reads, which is what advances the loop.
    for (std::size_t offset = 0; offset < text.size();) {
        auto start = offset;
        auto code_point = next_code_point(text, offset);
        auto kind = u_charType(static_cast<UChar32>(code_point));
        // Format characters include direction overrides and zero-width marks, which could make the
        // card read differently from the value it stands for.
        if (kind == U_CONTROL_CHAR || kind == U_FORMAT_CHAR || kind == U_LINE_SEPARATOR || kind == U_PARAGRAPH_SEPARATOR)
            continue;
        // Checked only when a further visible character turns up, so a value of exactly 80 gets no
        // ellipsis, and removed characters neither count nor cause a cut.
        if (count == kAiCardValueChars) {
            cut = true;
            break;
        }
        kept.append(text.substr(start, offset - start));
        ++count;
    }
    // Trimmed after the filter, since removing a control character can leave a space at either
    // end.
    auto value = trim_text(kept);
    return cut ? value + "…" : value;
}

std::string ai_card_host(std::string_view host)
{
    if (is_blank(host))
        return "（无）";
    UErrorCode status = U_ZERO_ERROR;
    auto* idna = uidna_openUTS46(UIDNA_DEFAULT, &status);
    if (U_FAILURE(status))
        return ai_card_value(host);
    // Converts the host in one direction. IDNA problems are reported in `info.errors` and not in
    // the error code, so both are checked; a result longer than the 256-byte buffer sets the error
    // code and also yields none.
    auto convert = [&](bool to_ascii) -> std::optional<std::string> {
        std::string out(256, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode error = U_ZERO_ERROR;
        auto length = to_ascii
            ? uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(), static_cast<int32_t>(out.size()), &info, &error)
            : uidna_nameToUnicodeUTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(), static_cast<int32_t>(out.size()), &info, &error);
        if (U_FAILURE(error) || info.errors != 0 || length < 0 || length > static_cast<int32_t>(out.size()))
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    };
    auto ascii = convert(true);
    auto unicode = convert(false);
    // Closed only after both conversions, because the lambda uses the handle.
    uidna_close(idna);
    std::string shown;
    for (char ch : ascii.value_or(std::string(host))) {
        // Compared as unsigned, otherwise the bytes of non-ASCII characters could be negative and
        // be dropped along with spaces and control characters.
        auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c != 0x7f)
            shown += ch;
    }
    // A host that does not convert is shown with a warning and shortened like any other value; a
    // converted one is shown in full.
    if (!ascii)
        return shown.empty() ? std::string("（无法识别）") : fmt::format("{}（无法识别的域名）", ai_card_value(shown));
    // The ASCII form comes first because lookalike letters cannot hide in it: bücher reads
    // "xn--bcher-kva（bücher）". A plain ASCII host gives the same text both ways and appears once.
    if (unicode && *unicode != *ascii)
        return fmt::format("{}（{}）", shown, ai_card_value(*unicode));
    return shown;
}

std::string ai_write_tool_preview(std::string_view tool, json const& arguments)
{
    auto text = [&](std::string_view key) { return ai_card_value(ai_tool_arg_text(arguments, key)); };
    // A missing or unusable number shows as 0; execute_ai_write_tool refuses such a call.
    auto integer = [&](std::string_view key) { return ai_tool_arg_integer(arguments, key).value_or(0); };
    if (tool == "download_workshop_item")
        return fmt::format("下载 Steam 创意工坊物品\n名称：{}\nAppID：{}\n物品：{}", text("name"), integer("app_id"),
            integer("item_id"));
    // A missing flag is not equal to true and reads 禁用; when run, that call is refused for the
    // missing argument.
    if (tool == "toggle_mod")
        return fmt::format("{} mod\n文件：{}\n游戏：{}", ai_tool_arg_bool(arguments, "enabled") == true ? "启用" : "禁用",
            text("file_name"), text("game_id"));
    if (tool == "download_nexus_mod") {
        // The model picks the address: the user sees where the file comes
        // from first and whole, before anything the model wrote.
        auto url = ai_tool_arg_text(arguments, "url");
        auto parsed = net::parse_absolute_url(url);
        // An address that does not parse still yields a source line, taken from url_host.
        auto host = parsed ? parsed->host : url_host(url);
        return fmt::format("从 N网下载并入库\n来源：{}\n名称：{}\n游戏：{}", ai_card_host(host), text("name"), text("game_id"));
    }
    if (tool == "download_nexus_mod_by_id") {
        auto name = text("name");
        // Mod 123 without a name is shown as "mod 123".
        if (name.empty())
            name = fmt::format("mod {}", text("mod_id"));
        return fmt::format("从 N网下载并入库\n来源：N网（分区 {} / mod {}）\n名称：{}\n游戏：{}", text("domain"), text("mod_id"), name,
            text("game_id"));
    }
    return fmt::format("执行 {}", ai_card_value(tool));
}

void AiReadToolRunner::add(std::string name, Tool tool)
{
    // Adding a name again replaces its earlier function.
    m_tools.insert_or_assign(std::move(name), std::move(tool));
}

AiToolOutcome AiReadToolRunner::run(std::string const& name, json const& arguments) const
{
    auto it = m_tools.find(name);
    if (it == m_tools.end())
        return {fmt::format("未知工具：{}", name), false};
    return it->second(arguments);
}

}
