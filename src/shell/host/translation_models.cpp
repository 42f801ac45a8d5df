/*
 * Answers the page's requests for the offline translation model, either with a JSON registry built
 * for that request or with an open model file. translation_model_reply() sorts the path into one
 * of the two or leaves it unanswered, and asks for the storage root anew each time. The registry
 * is answered even without a root, whereas a model file needs both the root and the file. The
 * names opened on disk come from the fixed table, not from the request.
 */
#include "shell/host/translation_models.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto/digest.h"
#include "base/log.h"
#include "shell/shell_log.h"

namespace korvel::shell {

namespace {

struct ModelFile {
    std::string_view role;
    std::string_view name;
};

// In the order the page reads them; the registry lists them so.
constexpr std::array<ModelFile, 4> kModelFiles {{
    {"model", "model.enzh.intgemm.alphas.bin"},
    {"lex", "lex.50.50.enzh.s2t.bin"},
    {"srcvocab", "srcvocab.enzh.spm"},
    {"trgvocab", "trgvocab.enzh.spm"},
}};

std::string_view strip_query(std::string_view path)
{
    // Cuts at whichever mark comes first: "/a?x#y" gives "/a". The result is a view into the
    // caller's text and must not outlive it.
    auto end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

HttpReply text_reply(int status, std::string text)
{
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

// The hash of a large model file is taken once per version of it.
std::optional<std::string> cached_sha256(std::string_view name, platform::ReadableFile const& file)
{
    static std::mutex mutex;
    static std::map<std::string, std::pair<platform::FileVersion, std::string>, std::less<>> cache;
    {
        // The lock covers the map but not the hashing below, so a slow hash holds up no other
        // request. Two threads that miss together both hash the file, and the later one overwrites
        // the entry.
        std::lock_guard lock(mutex);
        if (auto it = cache.find(name); it != cache.end() && it->second.first == file.version())
            return it->second.second;
    }
    crypto::Sha256Stream digest;
    std::vector<char> block(1 << 20);
    for (std::uint64_t offset = 0;;) {
        // A negative count is a read failure, which ends without caching anything; zero is the end
        // of the file. The offset advances by what was read, not by the block size, so a short
        // read skips no bytes.
        auto got = file.read_at(offset, block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        offset += static_cast<std::uint64_t>(got);
    }
    auto hash = digest.finish_hex();
    std::lock_guard lock(mutex);
    // Replaces the entry of an older version, so the map keeps at most one hash for each name.
    cache.insert_or_assign(std::string(name), std::pair {file.version(), hash});
    return hash;
}

std::filesystem::path model_folder(std::filesystem::path const& root)
{
    return root / kTranslationModelFolder;
}

HttpReply registry_reply(Result<std::filesystem::path> const& root)
{
    // The ordered type keeps the roles in table order with "config" last; plain nlohmann::json
    // would sort them by key.
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (auto const& [role, name] : kModelFiles) {
        nlohmann::ordered_json entry = {{"name", std::string(kTranslationModelPrefix) + std::string(name)}};
        // Without a root, a file or a readable hash, the entry merely lacks expectedSha256Hash and
        // keeps its name.
        if (root) {
            if (auto file = platform::ReadableFile::open_below(*root, std::filesystem::path(kTranslationModelFolder) / name)) {
                if (auto hash = cached_sha256(name, *file))
                    entry["expectedSha256Hash"] = *hash;
            }
        }
        files[std::string(role)] = std::move(entry);
    }
    files["config"] = {{"gemm-precision", "int8shiftAlphaAll"}};
    nlohmann::ordered_json registry = {{"enzh", std::move(files)}};
    return {200, "application/json", registry.dump()};
}

}

std::string model_missing_text(std::filesystem::path const& folder)
{
    return fmt::format("离线翻译模型未安装：请把四个模型文件放进 {}", folder.string());
}

std::optional<TranslationReply> translation_model_reply(std::string_view request_path, StorageRootSource const& storage_root)
{
    auto path = strip_query(request_path);
    bool registry = path == kTranslationRegistryPath;
    if (!registry && !path.starts_with(kTranslationModelPrefix))
        return std::nullopt;
    auto root = storage_root ? storage_root() : fail_text("no storage root");
    // Comes before the root is tested, since the registry can do without one.
    if (registry)
        return registry_reply(root);
    if (!root)
        return text_reply(404, root.error());
    // Exactly the four names: nothing else below the prefix is a model file.
    auto name = path.substr(std::string_view(kTranslationModelPrefix).size());
    auto const* known = std::ranges::find_if(kModelFiles, [&](ModelFile const& file) { return file.name == name; });
    if (known == kModelFiles.end())
        return text_reply(404, fmt::format("not a translation model file: {}", name));
    auto folder = model_folder(*root);
    auto file = platform::ReadableFile::open_below(*root, std::filesystem::path(kTranslationModelFolder) / known->name);
    if (!file) {
        // An absent file is the ordinary case and goes unlogged. Other errors are logged and their
        // reason is added to the text, still with status 404.
        if (file.error() == std::errc::no_such_file_or_directory)
            return text_reply(404, model_missing_text(folder));
        logger()->warn("translation_model: refused {}: {}", log::outside((folder / known->name).string()), os_error_text(file.error()));
        return text_reply(404, fmt::format("{}（{}：{}）", model_missing_text(folder), known->name, os_error_text(file.error())));
    }
    return ModelFileReply {std::move(*file), "application/octet-stream"};
}

}
