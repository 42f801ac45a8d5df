/*
 * Decides which files count as pictures, finds and ranks the pictures of a mod, and turns picture
 * references into paths. The finders work on a ModPictures, which keeps the folder check and the
 * ranked image list after their first use, so one object passed through several steps does not
 * repeat the walk. Its look setting chooses between reading a file's first bytes and trusting its
 * name and size. snapshot_mod_preview joins the parts: it settles the record's main image first,
 * then builds the image list with that image as the hint.
 */
#include "library/image_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text/utf8.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "games/pictures.h"
#include "base/text/path_text.h"
#include "import/file_classes.h"
#include "library/library_log.h"
#include "platform/file_layer.h"

namespace korvel::library {

namespace fs = std::filesystem;

// The match is case-sensitive and needs the prefix at the very start, so callers trim first;
// "data:" counts only when an image type follows.
bool is_image_address(std::string_view text)
{
    return text.starts_with("http://") || text.starts_with("https://") || text.starts_with("data:image/");
}

namespace {

struct ScoredPrefix {
    std::string_view prefix;
    int score;
};

// The first matching prefix gives the score. No prefix here begins another one, so the order of
// the entries does not affect the result.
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
    // The last component's text, as filename() gives it on this system.
    std::string_view const text = path.native();
    // Cutting at the last slash keeps a dot in a folder's name out of the test: for
    // "/mods/a.b/readme" only "readme" is examined.
    auto const slash = text.rfind('/');
    return import::is_image_extension(file_extension_text(slash == std::string_view::npos ? text : text.substr(slash + 1)));
}

// The name is tested first, so a file with another extension is not opened. A file whose head
// cannot be read, or is of no known kind, is not a picture.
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

namespace {

// A regular file of `size` bytes at `path`, told a picture by name and size.
bool picture_by_name_and_size(fs::path const& path, std::uintmax_t size)
{
    // Callers must already know that the path is a regular file; an empty file is refused whatever
    // its name.
    return size > 0 && has_image_extension(path);
}

}

// Never opens the file, so a text file named "a.png" passes here while is_image_file goes by its
// bytes. The stat is made only once the extension fits.
bool is_image_file_by_name_and_size(fs::path const& path)
{
    if (!has_image_extension(path))
        return false;
    auto info = platform::posix_file_layer().stat(path);
    return info && info->type == FileType::Regular && picture_by_name_and_size(path, info->size);
}

// The comparison is exact: "PNG" and ".png" both give none, so the extension must come in lower
// case and without its dot.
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

// Scores by the start of the lower-cased file name, cut after either kind of slash.
// "art/Preview_2.PNG" becomes "preview_2.png" and scores 100, while "my_cover.jpg" only contains a
// listed word and gets the default 10.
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
    // A mod that is not a folder has nothing to place a relative reference in, so the reference
    // comes back unchanged.
    if (fs::path(reference).is_absolute() || mod_type != fs::file_type::directory)
        return reference;
    // For the mod "/mods/a", the reference "img\x.png" becomes "/mods/a/img/x.png".
    std::string relative = reference;
    // References written on Windows use "\"; here that is no separator.
    for (char& c : relative) {
        if (c == '\\')
            c = '/';
    }
    return path_to_string(mod_path / relative);
}

namespace {

// The image files below the folder; with `top_names`, also the names of the
// entries directly in it, lower-cased, which stay unknown when the walk met an
// error or saw nothing there (an unreadable folder looks empty).
std::vector<ImageCandidate> walk_image_candidates(
    fs::path const& folder, std::optional<std::vector<std::string>>* top_names, PictureLook look = PictureLook::Bytes)
{
    auto const is_picture = [look](fs::directory_entry const& entry) {
        if (look == PictureLook::Bytes)
            return is_image_file(entry.path());
        if (!has_image_extension(entry.path()))
            return false;
        // A file whose size cannot be read is passed over as no picture; the walk still counts as
        // complete.
        std::error_code size_error;
        auto const size = entry.file_size(size_error);
        return !size_error && picture_by_name_and_size(entry.path(), size);
    };
    std::vector<ImageCandidate> found;
    std::vector<std::string> names;
    bool complete = true;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // A folder that cannot be opened gives no images and leaves the caller's top names unset,
    // which means unknown rather than none.
    if (error)
        return found;
    for (fs::recursive_directory_iterator end; it != end;) {
        if (top_names && it.depth() == 0)
            names.push_back(ascii_lower(it->path().filename().string()));
        // is_regular_file looks through a link at its target, so the separate link test is what
        // keeps linked pictures out.
        std::error_code kind_error;
        if (it->is_regular_file(kind_error) && !it->is_symlink(kind_error) && is_picture(*it)) {
            // Depth is the number of parts in the relative path: "cover.png" has depth 1 and
            // "art/cover.png" depth 2.
            fs::path relative = it->path().lexically_relative(folder);
            std::size_t depth = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
            found.push_back({depth, image_name_score(path_to_string(it->path())), it->path()});
        }
        it.increment(error);
        // Images found before the error are kept, but the top names are no longer handed out: a
        // name absent from a partial listing might still exist.
        if (error) {
            complete = false;
            error.clear();
        }
    }
    if (top_names && complete && !names.empty())
        *top_names = std::move(names);
    return found;
}

}

std::vector<ImageCandidate> image_candidates(fs::path const& folder)
{
    return walk_image_candidates(folder, nullptr);
}

namespace {

// The order is the order of preference in find_cover_image: with both "cover.jpg" and
// "preview.png" present, "cover.jpg" is taken.
constexpr std::array<std::string_view, 10> kCoverNames {
    "cover.png",
    "cover.jpg",
    "cover.jpeg",
    "preview.png",
    "preview.jpg",
    "preview.jpeg",
    "image.png",
    "image.jpg",
    "thumbnail.png",
    "thumbnail.jpg",
};

bool is_folder(fs::path const& path)
{
    // An error, such as a missing path, counts as not being a folder instead of throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

// Keeps an unset value apart from an empty one in the log: None against Some("").
std::string optional_text(std::optional<std::string> const& value)
{
    return value ? fmt::format("Some({:?})", *value) : "None";
}

}

// Gives the whole tree or nothing. Where walk_image_candidates keeps what it found, any error
// here, a folder without read permission included, drops the list, so a caller never takes a
// partial tree for a full one.
std::optional<std::vector<ModTreeFile>> walk_mod_tree(fs::path const& folder)
{
    std::vector<ModTreeFile> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return std::nullopt;
        // The listing's own type: no look at the file for what it is (only
        // where the listing could not tell, and a link is never followed).
        bool const link = it->is_symlink(error);
        if (error)
            return std::nullopt;
        bool const regular = !link && it->is_regular_file(error);
        if (error)
            return std::nullopt;
        if (!regular)
            continue;
        auto size = it->file_size(error);
        if (error)
            return std::nullopt;
        // The iterator counts from 0 for entries directly in the folder; adding one matches the
        // depth of walk_image_candidates, so both kinds of list rank alike.
        files.push_back({it->path(), static_cast<std::size_t>(it.depth()) + 1, size});
    }
    // A failed increment can put the iterator at its end, which leaves the loop without passing
    // the check at its top.
    if (error)
        return std::nullopt;
    return files;
}

namespace {

// Only the images at the least depth survive, then the higher score goes first. With "icon.png"
// and "preview.png" at depth 1 and "art/cover.png" at depth 2, the result is preview, icon; the
// deeper cover is dropped despite its score of 100. Equal scores are ordered by path, so the
// result does not depend on the order of the listing.
std::vector<std::string> shallowest_best_first(std::vector<ImageCandidate> found)
{
    if (found.empty())
        return {};
    std::size_t shallowest = found.front().depth;
    for (auto const& candidate : found)
        shallowest = std::min(shallowest, candidate.depth);
    std::erase_if(found, [&](ImageCandidate const& c) { return c.depth != shallowest; });
    std::stable_sort(found.begin(), found.end(), [](ImageCandidate const& a, ImageCandidate const& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.path < b.path;
    });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto const& candidate : found)
        paths.push_back(path_to_string(candidate.path));
    return paths;
}

}

std::vector<std::string> find_folder_images(fs::path const& folder)
{
    if (!is_folder(folder))
        return {};
    return shallowest_best_first(image_candidates(folder));
}

// With the flag set, the first folder_images call also collects the top names, which lets
// may_hold_cover rule names out without a look at the disk.
ModPictures ModPictures::walked_once(fs::path mod_path)
{
    ModPictures pictures(std::move(mod_path));
    pictures.m_walk_once = true;
    return pictures;
}

bool ModPictures::is_folder()
{
    // A tree handed in already proves that the path is a folder, so the disk is asked only without
    // one, and once at most.
    if (!m_is_folder)
        m_is_folder = m_tree.has_value() || library::is_folder(m_mod_path);
    return *m_is_folder;
}

// False means the name is known to be absent; true may only mean that nothing is known, and the
// caller has to look at the file itself.
bool ModPictures::may_hold_cover(std::string_view name)
{
    if (m_tree)
        return has_top_file(name) != false;
    if (!m_walk_once)
        return true;
    // Called for its side effect: the walk fills m_top_names. They stay unset if the walk failed
    // or saw nothing, and every name is then possible.
    folder_images();
    if (!m_top_names)
        return true;
    return std::ranges::any_of(*m_top_names, [&](std::string const& top) { return ascii_iequals(top, name); });
}

// Works the list out on the first call and returns the kept one afterwards. A path that is no
// folder gets an empty list, which is kept too.
std::vector<std::string> const& ModPictures::folder_images()
{
    if (m_folder_images)
        return *m_folder_images;
    if (!m_tree) {
        m_folder_images = is_folder()
            ? shallowest_best_first(walk_image_candidates(m_mod_path, m_walk_once ? &m_top_names : nullptr, m_look))
            : std::vector<std::string> {};
        return *m_folder_images;
    }
    // The tree already holds path, depth and size, so no second walk is made; only a look at bytes
    // opens files here.
    std::vector<ImageCandidate> found;
    for (auto const& file : *m_tree) {
        bool const picture = m_look == PictureLook::NameAndSize ? picture_by_name_and_size(file.path, file.size)
                                                                : is_image_file(file.path);
        if (picture)
            found.push_back({file.depth, image_name_score(path_to_string(file.path)), file.path});
    }
    m_folder_images = shallowest_best_first(std::move(found));
    return *m_folder_images;
}

bool ModPictures::is_picture(fs::path const& path) const
{
    if (m_look == PictureLook::Bytes)
        return is_image_file(path);
    // The size noted in the tree spares a stat. Paths are compared as exact text, and one not in
    // the tree, such as a hint pointing outside the folder, is looked at on disk.
    if (m_tree) {
        auto const found = std::ranges::find_if(
            *m_tree, [&](ModTreeFile const& file) { return file.path.native() == path.native(); });
        if (found != m_tree->end())
            return picture_by_name_and_size(path, found->size);
    }
    return is_image_file_by_name_and_size(path);
}

// None means that there is no tree to answer from, which differs from false, where the tree lacks
// the file.
std::optional<bool> ModPictures::has_top_file(std::string_view name) const
{
    if (!m_tree)
        return std::nullopt;
    // A file directly in the folder: its path's text ends in "/" and the name.
    return std::ranges::any_of(*m_tree, [&](ModTreeFile const& file) {
        std::string_view const text = file.path.native();
        // The slash check stops "cover.png" from matching "/mods/a/mycover.png", and the length
        // check keeps the index before the name from running below zero.
        return file.depth == 1 && text.size() > name.size() && text.ends_with(name)
            && text[text.size() - name.size() - 1] == '/';
    });
}

std::optional<std::string> find_cover_image(fs::path const& path)
{
    ModPictures pictures(path);
    return find_cover_image(pictures);
}

// A mod that is a single file can only be its own cover. In a folder the fixed names come before
// the ranking: "image.png" wins over "preview_big.png", although the latter scores higher. The
// best of folder_images is used only when no fixed name is a picture.
std::optional<std::string> find_cover_image(ModPictures& pictures)
{
    fs::path const& path = pictures.mod_path();
    if (!pictures.is_folder()) {
        if (pictures.is_picture(path))
            return path_to_string(path);
        return std::nullopt;
    }
    for (auto name : kCoverNames) {
        // A name the folder is known not to hold is not looked for on disk.
        if (!pictures.may_hold_cover(name))
            continue;
        fs::path candidate = path / name;
        if (pictures.is_picture(candidate))
            return path_to_string(candidate);
    }
    auto const& images = pictures.folder_images();
    if (images.empty())
        return std::nullopt;
    return images.front();
}

std::string resolve_image_reference(fs::path const& mod_path, std::string_view reference)
{
    std::string text = trim_text(reference);
    if (is_image_address(text))
        return text;
    return resolve_image_reference(mod_path, is_folder(mod_path), text);
}

namespace {

// path_to_string(folder / text), without taking either apart into components:
// an absolute text stands for itself, a relative one follows the folder one
// separator after it.
std::string text_below_folder(fs::path const& folder, std::string_view text)
{
    if (text.starts_with('/'))
        return utf8_lossy(text);
    // A separator is added only where the folder's text lacks one, so "/mods/a" and "/mods/a/"
    // both give "/mods/a/x.png" for "x.png".
    std::string joined = folder.native();
    if (!joined.empty() && joined.back() != '/')
        joined.push_back('/');
    joined.append(text);
    return is_valid_utf8(joined) ? joined : utf8_lossy(joined);
}

}

std::string resolve_image_reference(fs::path const& mod_path, bool mod_is_folder, std::string_view reference)
{
    std::string text = trim_text(reference);
    if (is_image_address(text))
        return text;
    if (mod_is_folder)
        return text_below_folder(mod_path, text);
    // For a mod that is a single file, a relative reference is taken from the folder it lies in:
    // "/mods/a.pak" with "a.png" gives "/mods/a.png". An absolute reference replaces the parent
    // under the path operator.
    if (mod_path.has_parent_path())
        return path_to_string(mod_path.parent_path() / text);
    return text;
}

std::vector<std::string> resolve_mod_cover_image(fs::path const& mod_path, std::optional<std::string> const& hint)
{
    ModPictures pictures(mod_path);
    return resolve_mod_cover_image(pictures, hint);
}

// Puts a usable hint first and the ranked folder images after it. Duplicates are dropped by exact
// text, so a hint that is also in the folder is listed once, at the front.
std::vector<std::string> resolve_mod_cover_image(ModPictures& pictures, std::optional<std::string> const& hint)
{
    fs::path const& mod_path = pictures.mod_path();
    std::vector<std::string> list;
    auto add = [&](std::string reference) {
        if (std::find(list.begin(), list.end(), reference) == list.end())
            list.push_back(std::move(reference));
    };
    bool const folder = pictures.is_folder();
    if (hint && !is_blank(*hint)) {
        std::string trimmed = trim_text(*hint);
        fs::path hinted(trimmed);
        // An address is accepted without a look. A path must prove to be a picture, taken as
        // absolute, below a mod folder or beside a single mod file; otherwise the hint is left out
        // without an error.
        bool usable = is_image_address(trimmed) || (hinted.is_absolute() && pictures.is_picture(hinted))
            || (folder && pictures.is_picture(mod_path / hinted))
            || (!folder && mod_path.has_parent_path() && pictures.is_picture(mod_path.parent_path() / hinted));
        if (usable)
            add(resolve_image_reference(mod_path, trimmed));
    }
    if (!folder) {
        if (pictures.is_picture(mod_path))
            add(path_to_string(mod_path));
        return list;
    }
    for (auto const& image : pictures.folder_images())
        add(image);
    // The walk may have given nothing because the folder could not be listed; find_cover_image can
    // still try the fixed names by their paths.
    if (list.empty()) {
        if (auto cover = find_cover_image(pictures))
            add(std::move(*cover));
    }
    return list;
}

void snapshot_mod_preview(fs::path const& mod_path, model::SidecarModMetadata& record)
{
    ModPictures pictures(mod_path);
    snapshot_mod_preview(pictures, record);
}

void snapshot_mod_preview(ModPictures& pictures, model::SidecarModMetadata& record)
{
    fs::path const& mod_path = pictures.mod_path();
    // Taken before the record is overwritten below; the old values serve only the log line.
    auto const previous_image = record.image;
    std::size_t const previous_count = record.image_files.size();
    // An image already recorded is kept, merely trimmed, even if its file is gone; only a missing
    // or blank one is searched for. This must come before image_files is built, since the image is
    // the hint for that list.
    if (record.image && !is_blank(*record.image))
        record.image = trim_text(*record.image);
    else
        record.image = find_cover_image(pictures);
    record.image_files = resolve_mod_cover_image(pictures, record.image);
    auto const& logger = library::logger();
    // The sample of at most five quoted names is built only when debug output is on.
    if (logger->should_log(spdlog::level::debug)) {
        std::vector<std::string> sample;
        for (std::size_t i = 0; i < record.image_files.size() && i < 5; ++i)
            sample.push_back(fmt::format("{:?}", record.image_files[i]));
        logger->debug("mod preview snapshot: target={}, previous_image={}, next_image={}, previous_image_files={}, "
                      "next_image_files={}, next_image_files_sample=[{}]",
            log::outside(mod_path), log::outside(optional_text(previous_image)),
            log::outside(optional_text(record.image)), previous_count, record.image_files.size(),
            log::outside(fmt::format("{}", fmt::join(sample, ", "))));
    }
}

}
