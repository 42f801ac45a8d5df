#pragma once

// UTF-8 checks and the lossy conversions used wherever outside bytes (paths,
// archive entry names, file contents) become text for the page, a log line
// or a database key.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvel {

bool is_valid_utf8(std::string_view bytes);

// A file's bytes that must be UTF-8 before they are parsed: the reader's own
// text when they are not ("stream did not contain valid UTF-8").
Result<void> require_utf8(std::string_view bytes);

// The bytes as UTF-8 text; each maximal ill-formed subsequence becomes one
// U+FFFD, the substitution that the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// A path as text, every part that is not valid UTF-8 replaced by U+FFFD.
// Never fails.
std::string path_to_string(std::filesystem::path const& path);

// Decodes one UTF-8 character at `offset` and moves `offset` past it; an
// invalid sequence gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// Calls `visit(code point, its bytes)` for every character in order until it
// answers false; ill-formed bytes come as U+FFFD with their own bytes.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto const start = offset;
        char32_t const c = next_code_point(text, offset);
        if (!visit(c, text.substr(start, offset - start)))
            return;
    }
}

// The text split at line feeds; a carriage return before a line feed belongs
// to the line end. A text that ends in a line feed ends in an empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}
