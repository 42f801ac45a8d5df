#pragma once

// The offline translation model, served to the page from the user's folder:
// no model ships with the program, so the user places the four
// English-to-Chinese files in "translate-models/enzh" under the storage root.
// Both page-serving hosts answer these addresses before the page's assets:
//   /translate/registry.json     the registry, always naming all four files
//   /translate/models/<name>     one of exactly those four files, raw
// A missing file answers 404 with a text that names the folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "platform/readable_file.h"
#include "shell/host/page_protocol.h"

namespace korvel::shell {

inline constexpr char kTranslationRegistryPath[] = "/translate/registry.json";
inline constexpr char kTranslationModelPrefix[] = "/translate/models/";
// Below the storage root.
inline constexpr char kTranslationModelFolder[] = "translate-models/enzh";

// Where the storage root is now; resolved at every request, as the user may move it.
using StorageRootSource = std::function<Result<std::filesystem::path>()>;

// What a model file is served as: its open file, read in blocks.
struct ModelFileReply {
    platform::ReadableFile file;
    std::string content_type;
};

using TranslationReply = std::variant<HttpReply, ModelFileReply>;

// The answer for a request path (query and fragment ignored) that is one of
// these addresses; none for any other path, which the page's assets answer.
std::optional<TranslationReply> translation_model_reply(std::string_view request_path, StorageRootSource const& storage_root);

std::string model_missing_text(std::filesystem::path const& folder);

}
