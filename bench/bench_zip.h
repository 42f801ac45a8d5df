#pragma once

// The archive the import benchmarks measure: 1 GiB in 5,000 stored entries of
// incompressible bytes below one top folder, as mod archives of paks mostly are.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <zip.h>

namespace korvel::bench {

inline constexpr int kFiles = 5000;
inline constexpr std::size_t kFileBytes = (std::size_t(1) << 30) / kFiles;

inline bool write_bench_archive(std::filesystem::path const& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    static std::string const content = [] {
        std::string bytes(kFileBytes, '\0');
        std::uint64_t x = 88172645463325252ull;
        for (auto& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        return bytes;
    }();
    for (int i = 0; i < kFiles; ++i) {
        auto name = fmt::format("Mod/part{}/file{}.pak", i % 50, i);
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return false;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

// A fresh folder beside the build (not in the often RAM-backed /tmp: the
// same volume as a store) holding the archive as "pack.zip"; none, with the
// benchmark marked skipped, when it cannot be written.
inline std::optional<std::filesystem::path> prepare_bench_archive(benchmark::State& state, std::string const& name)
{
    auto folder = std::filesystem::current_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!write_bench_archive(folder / "pack.zip")) {
        state.SkipWithError("could not write the archive");
        return std::nullopt;
    }
    return folder;
}

}
