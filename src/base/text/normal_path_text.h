#pragma once

// Absolute paths whose text is already in normal form, read as texts. Such a
// text compares as its path does and its folder is the text before its last
// separator, so code that takes thousands of such paths apart (a mod's
// targets) reads the text instead of splitting it into components.

#include <string_view>

namespace korvel {

// A POSIX absolute text in the form lexically_normal() gives without a
// trailing separator: "/" or "/"-joined names, none empty, "." or "..".
inline bool is_normal_absolute_text(std::string_view text)
{
    if (!text.starts_with('/'))
        return false;
    if (text.size() == 1)
        return true;
    std::size_t start = 1;
    while (true) {
        auto slash = text.find('/', start);
        auto segment = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// For two texts of that form: whether the path is the root or lies below it
// (the root's text and then a separator, or nothing, start the path's).
inline bool normal_absolute_within(std::string_view path, std::string_view root)
{
    if (!path.starts_with(root))
        return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

}
