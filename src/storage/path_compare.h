#pragma once

// The form `same_path` and `path_within` (storage_root.h) compare paths in:
// lexically normal, without a trailing separator. Two paths in it are equal
// exactly when `same_path` holds, and normalising one again leaves it as it
// is, so a caller that compares one path with many works it out once.

#include <filesystem>

namespace korvel::storage {

std::filesystem::path normalized_path(std::filesystem::path const& path);

// `path_within` for two paths already in that form.
bool normal_path_within(std::filesystem::path const& normal_path, std::filesystem::path const& normal_root);

}
