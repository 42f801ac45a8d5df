/*
 * Reads the start of a file into memory, decodes it and removes its carriage returns, so that the
 * line functions deal with newlines alone. The two line functions also work on any other text.
 */
#include "base/text/text_file.h"

#include <cerrno>
#include <fstream>

#include "base/text/gbk.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace korvel {

Result<std::string> read_text_file_utf8_or_gbk(std::filesystem::path const& path, std::size_t max_bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail_text(os_error_text(errno));
    std::string bytes(max_bytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(max_bytes));
    // A file shorter than the limit sets the end and fail flags but not bad, so it is no error.
    if (file.bad())
        return fail_text(os_error_text(errno));
    // Cuts off the zero bytes that the read did not fill.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    std::string text = decode_text_utf8_or_gbk(bytes);
    std::erase(text, '\r');
    return text;
}

Result<std::string> read_text_file_normalized(std::filesystem::path const& path)
{
    return normalize_text_lines(TRY(read_text_file_utf8_or_gbk(path, kNormalizedReadLimit)));
}

std::string normalize_text_lines(std::string_view text)
{
    auto lines = split_lines(text);
    // Only one empty last line is dropped; blank lines before it stay.
    if (!lines.empty() && lines.back().empty() && !text.empty())
        lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

// Stricter than normalize_text_lines: each line is trimmed and every blank one dropped.
std::string compact_text_lines(std::string_view text)
{
    std::string out;
    for (auto line : split_lines(text)) {
        std::string trimmed = trim_text(line);
        if (trimmed.empty())
            continue;
        if (!out.empty())
            out.push_back('\n');
        out.append(trimmed);
    }
    return out;
}

}
