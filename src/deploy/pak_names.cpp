/*
 * Splits a name template into prefix, suffix and pad width, then uses those parts both ways: to
 * write a number into a name and to read numbers back from the names in a folder. It also matches
 * file names against rule patterns and edits single entries of an assignment map in memory.
 * Nothing is kept between calls, and only the folder scan touches the disk.
 */
#include "deploy/pak_names.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel::deploy {

namespace {

constexpr std::uint64_t kMaxWidth = 65535;

// Empty text is refused, so a placeholder written "{n:}" is an error and not a width of 0.
bool all_ascii_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The extension after the last dot; none when the last dot is the first character.
std::optional<std::string_view> last_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // "a.tar.pak" gives "pak". A name ending in a dot gives an empty extension, which is not the
    // same as none.
    return name.substr(dot + 1);
}

}

Result<PakNameTemplate> parse_pak_name_template(std::string_view name_template)
{
    auto open = name_template.find("{n");
    if (open == std::string_view::npos)
        return fail("文件名模板缺少 {{n}} 占位符：{}", name_template);
    auto close = name_template.find('}', open);
    if (close == std::string_view::npos)
        return fail("文件名模板的 {{n}} 没有闭合：{}", name_template);
    // For "z_{n:3}_mod.pak" the brace opens at 2 and closes at 6, so the body is ":3", the prefix
    // "z_" and the suffix "_mod.pak".
    auto body = name_template.substr(open + 2, close - open - 2);
    PakNameTemplate parsed {std::string(name_template.substr(0, open)), std::string(name_template.substr(close + 1))};
    if (body.empty())
        return parsed;
    // The search above also stops at "{name}", whose body "ame" is refused here.
    if (!body.starts_with(':'))
        return fail("文件名模板的占位符写法不认识：{{n{}}}", body);
    auto digits = trim_text(body.substr(1));
    std::string_view number = digits;
    // from_chars takes no plus sign, so one is dropped first: "+3" means 3, while "++3" still
    // fails the digit check.
    if (number.starts_with('+'))
        number.remove_prefix(1);
    // Parsed wider than the field it ends up in, so the bound is checked before the value is
    // narrowed to 32 bits.
    std::uint64_t width = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), width);
    if (!all_ascii_digits(number) || error != std::errc() || end != number.data() + number.size()
        || width > kMaxWidth)
        return fail("文件名模板的补零位数不是数字：{{n{}}}", body);
    parsed.width = static_cast<std::uint32_t>(width);
    return parsed;
}

std::string format_pak_name(PakNameTemplate const& name_template, std::uint32_t number)
{
    auto digits = std::to_string(number);
    // The width is a minimum: with width 3, 7 becomes "007" and 1234 stays "1234".
    if (digits.size() < name_template.width)
        digits.insert(0, name_template.width - digits.size(), '0');
    return name_template.prefix + digits + name_template.suffix;
}

bool pak_pattern_matches(std::string_view file_name, std::string_view pattern)
{
    auto wanted = trim_text(pattern);
    if (wanted == "*")
        return true;
    if (wanted.empty())
        return false;
    // Only the last extension is compared, and it holds no dot, so "*.tar.pak" matches nothing.
    if (wanted.starts_with("*.")) {
        auto extension = last_extension(file_name);
        return extension && ascii_iequals(*extension, std::string_view(wanted).substr(2));
    }
    return ascii_iequals(file_name, wanted);
}

std::uint32_t max_existing_pak_number(std::filesystem::path const& folder, PakNameTemplate const& name_template)
{
    std::uint32_t highest = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A folder that does not exist yet ends here, and a caller counting up from the result starts
    // at 1.
    if (error)
        return 0;
    auto const& prefix = name_template.prefix;
    auto const& suffix = name_template.suffix;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        auto name = it->path().filename().string();
        // The name must be longer than prefix and suffix together, so the two cannot overlap and
        // at least one character is left for the number.
        if (!is_valid_utf8(name) || name.size() <= prefix.size() + suffix.size())
            continue;
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (name_template.width != 0 && middle.size() != name_template.width)
            continue;
        std::uint32_t value = 0;
        auto [end, parse_error] = std::from_chars(middle.data(), middle.data() + middle.size(), value);
        // A number too large for 32 bits is passed over, not clamped.
        if (!all_ascii_digits(middle) || parse_error != std::errc() || end != middle.data() + middle.size())
            continue;
        highest = std::max(highest, value);
    }
    return highest;
}

void record_pak_assignment(PakAssignmentMap& map, std::string const& mod_key, std::vector<std::string> names)
{
    if (names.empty()) {
        map.erase(mod_key);
        return;
    }
    map[mod_key] = std::move(names);
}

void forget_pak_assignment(PakAssignmentMap& map, std::string const& mod_key)
{
    map.erase(mod_key);
}

}
