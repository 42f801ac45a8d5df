/*
 * Reads and writes the resume record of a download, reserves download keys within this process,
 * and clears out files nobody came back for. A claim lives in one mutex-guarded set from take
 * until the claim object is destroyed. The sweep consults the same set, so it leaves the files of
 * a claimed key alone however old they are. Reading a record turns a failure into "no record",
 * while writing one reports it.
 */
#include "downloads/partial_downloads.h"

#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "base/crypto/digest.h"
#include "base/log.h"
#include "platform/machine.h"
#include "platform/temp_files.h"

namespace korvel::downloads {

namespace fs = std::filesystem;

namespace {

std::mutex& claims_mutex()
{
    // A function-local static is built on first use, and its construction is thread-safe, so
    // claims may be taken from several threads.
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& claimed_keys()
{
    static std::set<std::string> keys;
    return keys;
}

}

json::RecordCodec<PartialRange> const& json_codec(json::Tag<PartialRange>)
{
    static json::RecordCodec<PartialRange> const codec {"PartialRange",
        {
            json::field("first", &PartialRange::first).required(),
            json::field("last", &PartialRange::last).required(),
        }};
    return codec;
}

json::RecordCodec<PartialDownloadRecord> const& json_codec(json::Tag<PartialDownloadRecord>)
{
    static json::RecordCodec<PartialDownloadRecord> const codec {"PartialDownloadRecord",
        {
            json::field("url", &PartialDownloadRecord::url).required(),
            json::field("finalUrl", &PartialDownloadRecord::finalUrl).required(),
            json::field("length", &PartialDownloadRecord::length).required(),
            json::field("validator", &PartialDownloadRecord::validator).required(),
            json::field("finished", &PartialDownloadRecord::finished).required(),
        }};
    return codec;
}

std::string partial_key(std::string_view url)
{
    return crypto::sha256_hex(url).substr(0, 32);
}

std::optional<PartialDownloadRecord> read_partial_record(fs::path const& path)
{
    auto text = read_file_if_exists(path);
    // A read error and a missing file both end here, so the caller starts afresh.
    if (!text || !*text)
        return std::nullopt;
    auto record = json::read_text<PartialDownloadRecord>(**text);
    if (!record)
        return std::nullopt;
    return *record;
}

Result<void> write_partial_record(FileLayer& files, fs::path const& path, PartialDownloadRecord const& record)
{
    return write_file_atomic(files, path, json::write_compact(record));
}

std::optional<PartialClaim> PartialClaim::take(std::string key)
{
    std::lock_guard lock(claims_mutex());
    // The insert is test and reservation in one step under the lock, so two threads cannot both
    // win a key.
    if (!claimed_keys().insert(key).second)
        return std::nullopt;
    return PartialClaim(std::move(key));
}

PartialClaim::PartialClaim(PartialClaim&& other) noexcept
    : m_key(std::move(other.m_key))
{
    // A moved-from string may still hold its text. Left uncleared, the temporary made in take
    // would free the key on destruction while the returned claim still counts on it.
    other.m_key.clear();
}

PartialClaim::~PartialClaim()
{
    if (m_key.empty())
        return;
    std::lock_guard lock(claims_mutex());
    claimed_keys().erase(m_key);
}

std::size_t sweep_stale_partial_downloads(
    FileLayer& files, fs::path const& folder, Clock const& clock, std::chrono::nanoseconds max_age)
{
    auto names = files.read_dir(folder);
    if (!names)
        return 0;
    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
    std::size_t removed = 0;
    for (auto const& name : *names) {
        auto const path = folder / name;
        auto info = files.lstat(path);
        // Only the files this folder holds; a link or a folder planted here is left alone.
        if (!info || info->type != FileType::Regular)
            continue;
        // A file aged exactly max_age stays, and so does one dated in the future, whose age is
        // negative.
        if (now - info->modified_ns <= max_age.count())
            continue;
        {
            std::lock_guard lock(claims_mutex());
            // The stem joins both files of a download to one key: "abc.part" and "abc.json" both
            // give "abc".
            auto const key = fs::path(name).stem().string();
            if (claimed_keys().contains(key))
                continue;
        }
        if (files.unlink(path))
            ++removed;
    }
    if (removed > 0)
        log::get("korvel_lib::browse")->info("partial_downloads: swept stale files count={}", removed);
    return removed;
}

void sweep_stale_partial_downloads(platform::Machine const& machine)
{
    auto root = platform::private_temp_dir();
    if (!root || !machine.files)
        return;
    sweep_stale_partial_downloads(*machine.files, *root / kPartialFolderName,
        machine.clock ? *machine.clock : system_clock(), kStalePartialAge);
}

}
