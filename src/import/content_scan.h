#pragma once

// What a mod source carries, without importing it: its images and text
// files, a text worth previewing, and metadata guessed from its content. A
// ZIP is read in place; a folder (or an archive extracted for inspection) is
// walked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvel::import {

inline constexpr std::size_t kContentReadLimit = 65536;
// The scan reads the text of files this many levels deep at most.
inline constexpr std::size_t kContentScanDepth = 2;
inline constexpr std::size_t kPreviewLines = 12;

struct InferredModMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> mod_type;
    std::optional<std::string> source;
    std::optional<std::string> description;
    std::optional<std::string> image;

    bool operator==(InferredModMetadata const&) const = default;
};

struct SourceContentSummary {
    std::vector<std::string> image_files;
    std::vector<std::string> text_files;
    // ZIP only: every file entry, and the explicit folder entries.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::optional<std::string> preview_text;
    InferredModMetadata metadata;
};

Result<SourceContentSummary> inspect_zip_contents(std::filesystem::path const& archive);
// A ZIP as the archive worker wrote it for a preview: `files` and `folders`
// in the archive's order, every file of the first kContentScanDepth levels
// below `folder` cut at kContentReadLimit bytes (deeper ones are only named).
Result<SourceContentSummary> scan_extracted_zip(std::filesystem::path const& archive,
    std::filesystem::path const& folder, std::vector<std::string> const& files, std::vector<std::string> const& folders);
Result<SourceContentSummary> scan_folder_contents(std::filesystem::path const& folder);
// The same over the regular files one walk of the folder listed, in its order
// (pointed at, so that the walk's own list need not be copied).
Result<SourceContentSummary> scan_listed_folder_files(
    std::filesystem::path const& folder, std::vector<std::filesystem::path const*> const& files);

bool is_shallow_rel_path(std::string_view path);
bool is_txt_or_ini_path(std::string_view path);
bool is_metadata_source_file(std::string_view path);
int image_name_rank(std::string_view path);
std::vector<std::string> pick_preview_images(std::vector<std::string> const& candidates);
void merge_metadata_from_text(InferredModMetadata& metadata, std::string_view path, std::string_view text);
std::optional<std::string> description_from_text_files(std::vector<std::pair<std::string, std::string>> const& candidates);

// The first `limit` bytes as text; a UTF-8 character cut by the limit is left
// out, so that the text is not read as GBK for the cut alone.
std::string decode_bounded_text(std::string bytes, bool reached_limit);

// At most the first twelve lines, joined with '\n'.
std::string first_preview_lines(std::string_view text);

}
