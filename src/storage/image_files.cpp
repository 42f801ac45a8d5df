#include "storage/image_files.h"

#include <array>
#include <fstream>

#include "base/text/utf8.h"
#include "storage/ascii_text.h"
#include "storage/file_classes.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

bool has_signature(std::string_view head)
{
    if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return true;
    if (head.starts_with("\xff\xd8\xff"))
        return true;
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
        return true;
    return head.starts_with("GIF87a") || head.starts_with("GIF89a") || head.starts_with("BM");
}

struct ScoredPrefix {
    std::string_view prefix;
    int score;
};

constexpr std::array<ScoredPrefix, 7> kNameScores { {
    { "preview", 100 },
    { "cover", 100 },
    { "thumbnail", 100 },
    { "screenshot", 90 },
    { "image", 90 },
    { "icon", 30 },
    { "logo", 30 },
} };

}

bool has_image_extension(fs::path const& path)
{
    return is_image_extension(file_extension_text(path.filename().string()));
}

bool is_image_file(fs::path const& path)
{
    if (!has_image_extension(path))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    char buffer[12] = {};
    file.read(buffer, sizeof buffer);
    return has_signature(std::string_view(buffer, static_cast<std::size_t>(file.gcount())));
}

std::optional<std::string> filter_image_extension(std::optional<std::string> const& extension)
{
    static constexpr std::array<std::string_view, 6> accepted { "png", "jpg", "jpeg", "gif", "webp", "bmp" };
    if (!extension)
        return std::nullopt;
    for (auto item : accepted) {
        if (*extension == item)
            return extension;
    }
    return std::nullopt;
}

std::string default_image_extension()
{
    return "jpg";
}

int image_name_score(std::string_view path_text)
{
    auto slash = path_text.find_last_of("/\\");
    std::string name = ascii_lower(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
    for (auto const& entry : kNameScores) {
        if (name.starts_with(entry.prefix))
            return entry.score;
    }
    return 10;
}

std::string resolve_mod_image_ref(fs::path const& mod_path, fs::file_type mod_type, std::string const& reference)
{
    if (reference.starts_with("http://") || reference.starts_with("https://") || reference.starts_with("data:image/"))
        return reference;
    if (fs::path(reference).is_absolute() || mod_type != fs::file_type::directory)
        return reference;
    std::string relative = reference;
    // References written on Windows use "\"; here that is no separator.
    for (char& c : relative) {
        if (c == '\\')
            c = '/';
    }
    return path_to_string(mod_path / relative);
}

}
