#pragma once

// Recognising and ranking a mod's pictures.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/sidecar_records.h"

namespace korvel::library {

// "http://", "https://" or "data:image/" at the start: an address, not a path.
bool is_image_address(std::string_view text);

bool has_image_extension(std::filesystem::path const& path);

// The extension is an image extension and the first bytes carry the matching
// signature (PNG, JPEG, WebP, GIF, BMP).
bool is_image_file(std::filesystem::path const& path);

// How a mod's pictures are told from its other files.
enum class PictureLook {
    // By their first bytes (is_image_file): where a picture is shown.
    Bytes,
    // By name and size: an image extension on a regular file that holds
    // bytes. The index records pictures this way without opening them; the
    // look by bytes comes when a picture is shown.
    NameAndSize,
};

// An image extension on a regular file of at least one byte (links
// followed), from the file's metadata alone.
bool is_image_file_by_name_and_size(std::filesystem::path const& path);

std::optional<std::string> filter_image_extension(std::optional<std::string> const& extension);
std::string default_image_extension();

// Preference of a file as a mod's picture, from its last path component.
int image_name_score(std::string_view path_text);

// A picture reference of a mod's metadata, resolved against the mod folder.
std::string resolve_mod_image_ref(std::filesystem::path const& mod_path, std::filesystem::file_type mod_type,
    std::string const& reference);

// A picture candidate of a mod folder: how deep it lies, how its name scores.
struct ImageCandidate {
    std::size_t depth = 0;
    int score = 0;
    std::filesystem::path path;
};

// Every image file below the folder (links not followed, no depth limit).
std::vector<ImageCandidate> image_candidates(std::filesystem::path const& folder);

// The pictures of a folder at the shallowest depth that has any, best name
// first, equal scores in path order; empty for anything but a folder.
std::vector<std::string> find_folder_images(std::filesystem::path const& folder);

// One regular file below a mod folder as one walk of the folder found it;
// `depth` is 1 for a file directly in the folder.
struct ModTreeFile {
    std::filesystem::path path;
    std::size_t depth = 0;
    std::uintmax_t size = 0;
};

// The regular files below a folder (links neither followed nor listed), their
// kinds from the listing and each size from one look at the file; none when
// the walk failed part way.
std::optional<std::vector<ModTreeFile>> walk_mod_tree(std::filesystem::path const& folder);

// find_folder_images of one mod, walked once however often the passes of one
// import ask: the tree does not change between them. Given the folder's tree,
// the pictures are found in it and the cover names looked for only where the
// tree has them.
class ModPictures {
public:
    explicit ModPictures(std::filesystem::path mod_path, PictureLook look = PictureLook::Bytes)
        : m_mod_path(std::move(mod_path))
        , m_look(look)
    {
    }
    ModPictures(std::filesystem::path mod_path, std::vector<ModTreeFile> tree, PictureLook look = PictureLook::Bytes)
        : m_mod_path(std::move(mod_path))
        , m_look(look)
        , m_tree(std::move(tree))
    {
    }
    // For a list that asks every question of each mod: the folder is walked
    // once, on the first question, for its pictures and the names directly in
    // it, and a cover name is looked for on disk only when the folder holds an
    // entry of that name, of any kind and in any ASCII case (the look follows
    // a link, and a case-folding folder answers for every case).
    static ModPictures walked_once(std::filesystem::path mod_path);

    std::filesystem::path const& mod_path() const { return m_mod_path; }
    // Whether the file is a picture as this mod's look tells it; by name and
    // size, a file of the given tree is judged by the size the walk saw.
    bool is_picture(std::filesystem::path const& path) const;
    // Whether the mod is a folder (links followed), looked at once: a tree
    // is only ever walked from a folder.
    bool is_folder();
    std::vector<std::string> const& folder_images();
    // The folder's tree when it was given; none otherwise.
    std::vector<ModTreeFile> const* tree() const { return m_tree ? &*m_tree : nullptr; }
    // Whether a file of that name lies directly in the folder; unknown without the tree.
    std::optional<bool> has_top_file(std::string_view name) const;
    // False when no cover of that name can lie directly in the folder, as far
    // as the tree or the one walk tell; true otherwise.
    bool may_hold_cover(std::string_view name);

private:
    std::filesystem::path m_mod_path;
    PictureLook m_look = PictureLook::Bytes;
    std::optional<std::vector<ModTreeFile>> m_tree;
    std::optional<bool> m_is_folder;
    std::optional<std::vector<std::string>> m_folder_images;
    bool m_walk_once = false;
    // The names directly in the folder, lower-cased; none when the walk could
    // not tell them all.
    std::optional<std::vector<std::string>> m_top_names;
};

// A picture file itself; for a folder its cover by name (cover.png,
// preview.jpg, ...), else its best shallow picture.
std::optional<std::string> find_cover_image(std::filesystem::path const& path);
std::optional<std::string> find_cover_image(ModPictures& pictures);

// An address as it is; else the trimmed text joined to the mod folder, or to
// a file mod's folder. Need not exist.
std::string resolve_image_reference(std::filesystem::path const& mod_path, std::string_view reference);
// The same where the caller knows whether the mod is a folder.
std::string resolve_image_reference(std::filesystem::path const& mod_path, bool mod_is_folder, std::string_view reference);

// The mod's pictures without repeats: a usable hint first, then the file
// itself or the folder's pictures, else the cover the folder offers.
std::vector<std::string> resolve_mod_cover_image(
    std::filesystem::path const& mod_path, std::optional<std::string> const& hint);
std::vector<std::string> resolve_mod_cover_image(ModPictures& pictures, std::optional<std::string> const& hint);

// Renews the record's `image` (kept when it names one) and `imageFiles` from disk.
void snapshot_mod_preview(std::filesystem::path const& mod_path, model::SidecarModMetadata& record);
void snapshot_mod_preview(ModPictures& pictures, model::SidecarModMetadata& record);

}
