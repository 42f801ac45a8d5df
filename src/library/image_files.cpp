#include "library/image_files.h"

#include <array>
#include <cerrno>
#include <fstream>

#include "base/text/utf8.h"
#include "base/text/ascii.h"
#include "games/pictures.h"
#include "base/text/path_text.h"
#include "import/file_classes.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

struct ScoredPrefix {
    std::string_view prefix;
    int score;
};

constexpr std::array<ScoredPrefix, 7> kNameScores {{
    {"preview", 100},
    {"cover", 100},
    {"thumbnail", 100},
    {"screenshot", 90},
    {"image", 90},
    {"icon", 30},
    {"logo", 30},
}};

}

bool has_image_extension(fs::path const& path)
{
    return import::is_image_extension(file_extension_text(path.filename().string()));
}

bool is_image_file(fs::path const& path)
{
    if (!has_image_extension(path))
        return false;
    auto head = games::read_picture_head(path);
    if (!head)
        return false;
    // Icons are no mod pictures: their extension is not among the picture extensions either.
    auto kind = games::picture_kind(*head);
    return kind && *kind != games::PictureKind::Ico;
}

std::optional<std::string> filter_image_extension(std::optional<std::string> const& extension)
{
    static constexpr std::array<std::string_view, 6> accepted {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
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
    // Unlike address_kind, only lower-case schemes mark a mod's picture as
    // remote: "HTTP://x" has always named a file inside the mod folder.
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

std::vector<ImageCandidate> image_candidates(fs::path const& folder)
{
    std::vector<ImageCandidate> found;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return found;
    for (fs::recursive_directory_iterator end; it != end;) {
        std::error_code kind_error;
        if (it->is_regular_file(kind_error) && !it->is_symlink(kind_error) && is_image_file(it->path())) {
            fs::path relative = it->path().lexically_relative(folder);
            std::size_t depth = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
            found.push_back({depth, image_name_score(path_to_string(it->path())), it->path()});
        }
        it.increment(error);
        if (error)
            error.clear();
    }
    return found;
}

}
