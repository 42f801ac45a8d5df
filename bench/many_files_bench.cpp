// One mod of 200,000 small files (2 to 7 bytes, in 100 folders) from a ZIP,
// through the preview, the import, an enable by hard link, a disable and a
// delete, as the commands run them. Each step runs in a process of its own,
// so its memory is the rise of that process's resident high-water mark over
// its resident size before the step (the benchmark's own baseline left out).
//
// Counters, each beside its goal:
// - `preview_s` (goal `preview_goal_s`, at most 10 seconds);
// - `enable_vs_cp_al` (goal 1.5): the enable against `cp -al` of the mod's
//   folder into the same volume;
// - `disable_vs_rm_r` (goal 1.5): against `rm -r` of such a linked tree,
//   whose files keep their other link as the disabled mod's do;
// - `delete_vs_rm_r` (goal 2): against `rm -r` of a copy of the mod (`cp -r`),
//   whose files are their last links as the deleted mod's are, so both free
//   the same inodes;
// - `<step>_rss_mib` (goal `rss_goal_mib`, at most 300) for the import, the
//   enable, the disable and the delete;
// - `db_kib_after_delete` against `db_kib_before` (goal: no more than 64 KiB
//   over it): the database gives its space back once the mod has gone.
// KORVEL_BENCH_MANY_FILES sets another count for a quick run (20000, say).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zip.h>

#include "bench_store.h"
#include "base/result.h"
#include "deploy/install_modes.h"
#include "import/inspection.h"
#include "library/locked_commands.h"
#include "library/mod_batch.h"
#include "library/mod_import.h"
#include "platform/machine.h"
#include "storage/game_registry.h"
#include "storage/sidecar_db.h"
#include "storage/storage_root.h"
#include "storage/write_locks.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultFiles = 200'000;
constexpr int kArchiveFolders = 100;
constexpr double kRssGoalMib = 300;

int archive_file_count(platform::Machine const& machine)
{
    if (auto set = machine.environment->get("KORVEL_BENCH_MANY_FILES")) {
        int count = std::atoi(set->c_str());
        if (count > 0)
            return count;
    }
    return kDefaultFiles;
}

bool write_archive(fs::path const& path, int files)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    static char const kBytes[] = "abcdefg";
    for (int i = 0; i < files; ++i) {
        auto name = fmt::format("Many/Data/part{:03}/file{:06}.txt", i % kArchiveFolders, i);
        zip_source_t* source = zip_source_buffer(archive, kBytes, static_cast<zip_uint64_t>(2 + i % 6), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            return false;
    }
    return zip_close(archive) == 0;
}

double process_cpu_seconds()
{
    auto seconds = [](timeval const& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    double total = 0;
    // The archive worker's processes count with the step's own.
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage {};
        ::getrusage(who, &usage);
        total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return total;
}

struct StepReport {
    bool ok = false;
    double seconds = 0;
    // User and system time of the step's process.
    double cpu_seconds = 0;
    std::uint64_t added_kib = 0;
    std::array<char, 512> error {};
};

// The step in a child process: its time and how far its resident
// high-water mark rose over its resident size before it.
template <typename Step>
Result<StepReport> in_child(Step&& step)
{
    int report_pipe[2];
    if (::pipe(report_pipe) != 0)
        return fail_text("no pipe for the step's process");
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid < 0)
        return fail_text("the step's process did not start");
    if (pid == 0) {
        ::close(report_pipe[0]);
        StepReport report;
        std::ofstream("/proc/self/clear_refs") << "5";
        auto const before = status_kib("VmRSS:");
        auto const cpu_before = process_cpu_seconds();
        auto const start = SteadyClock::now();
        Result<void> done = step();
        report.seconds = Seconds(SteadyClock::now() - start).count();
        report.cpu_seconds = process_cpu_seconds() - cpu_before;
        auto const peak = status_kib("VmHWM:");
        report.added_kib = peak > before ? peak - before : 0;
        report.ok = done.has_value();
        if (!done)
            done.error().copy(report.error.data(), report.error.size() - 1);
        [[maybe_unused]] auto written = ::write(report_pipe[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(report_pipe[1]);
    StepReport report;
    auto const got = ::read(report_pipe[0], &report, sizeof report);
    ::close(report_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != sizeof report)
        return fail_text("the step's process ended without a report");
    if (!report.ok)
        return fail_text(report.error.data());
    return report;
}

Result<double> time_command(std::string const& command)
{
    if (std::system("sync") != 0)
        return fail_text("sync failed");
    auto const start = SteadyClock::now();
    if (std::system(command.c_str()) != 0)
        return fail("the command failed: {}", command);
    return Seconds(SteadyClock::now() - start).count();
}

std::uint64_t db_kib(fs::path const& mods_dir)
{
    std::uint64_t bytes = 0;
    for (auto const* suffix : {"", "-wal"}) {
        std::error_code error;
        auto size = fs::file_size(storage::sidecar_db_path(mods_dir).string() + suffix, error);
        if (!error)
            bytes += size;
    }
    return bytes / 1024;
}

class ManyFilesStore {
public:
    ManyFilesStore()
        : m_machine(platform::linux_machine())
        // Beside the build, not in the often RAM-backed /tmp: the same volume as a store.
        , m_folder(fs::current_path() / "korvel-many-files-bench")
    {
        fs::remove_all(m_folder);
        m_context = store_context_in(m_machine, m_folder);
    }
    ~ManyFilesStore() { fs::remove_all(m_folder); }
    ManyFilesStore(ManyFilesStore const&) = delete;
    ManyFilesStore& operator=(ManyFilesStore const&) = delete;

    Result<void> make(int files)
    {
        fs::create_directories(game_dir());
        fs::create_directories(mods_dir());
        {
            std::ofstream(game_dir() / "run.sh") << "#!/bin/sh\n";
            fs::permissions(game_dir() / "run.sh", fs::perms::owner_all);
        }
        model::UserGame game;
        // Moved in, not assigned from literals: GCC's -O3 warns falsely about the copy.
        game.id = std::string("g");
        game.name = std::string("Game");
        game.install_dir = game_dir().string();
        game.mods_dir = mods_dir().string();
        game.executable_hint = std::string("run.sh");
        TRY(storage::save_user_games(m_context, {game}));
        (void)TRY(storage::open_sidecar_db(mods_dir()));
        if (!write_archive(archive(), files))
            return fail_text("could not write the archive");
        return {};
    }

    Result<void> preview() const
    {
        import::InspectionCache cache(system_clock());
        import::InspectionSetup setup {&m_context, &cache, {}};
        TRY(import::inspect_import_source(setup, archive().string(), std::string("g")));
        return {};
    }

    Result<void> import() const
    {
        library::ImportSetup setup;
        setup.operation = "import_mod";
        setup.context = m_context;
        TRY(storage::with_game_write_lock(
            "g", "import_mod", [&] { return library::import_mod(setup, "g", archive().string(), std::nullopt); }));
        return {};
    }

    // The folder the import made.
    Result<std::string> mod_name() const
    {
        for (auto const& entry : fs::directory_iterator(mods_dir())) {
            if (entry.is_directory())
                return entry.path().filename().string();
        }
        return fail_text("the import made no folder");
    }

    Result<void> switch_mod(std::string const& name, library::ModBatchAction action) const
    {
        library::ModBatchContext batch {m_context, library::ParadoxPassContext::from(m_machine), library::list_mod_entries};
        auto done = storage::with_game_write_lock("g", "batch_update_mods", [&] {
            return library::batch_update_mods(
                "g", {name}, 1, action, library::mod_batch_run(batch, "g"), library::conflict_recompute(m_context));
        });
        if (!done)
            return fail_text(done.error());
        return {};
    }

    storage::StorageContext const& context() const { return m_context; }
    fs::path folder() const { return m_folder; }
    fs::path game_dir() const { return m_folder / "game"; }
    fs::path mods_dir() const { return m_folder / "mods"; }
    fs::path archive() const { return m_folder / "many.zip"; }

private:
    platform::Machine m_machine;
    fs::path m_folder;
    storage::StorageContext m_context;
};

void BM_ModOfManyFiles(benchmark::State& state)
{
    ManyFilesStore store;
    int const files = archive_file_count(platform::linux_machine());
    if (auto made = store.make(files); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto const reference = store.folder() / "cp-al";
    auto const db_before = db_kib(store.mods_dir());
    for (auto _ : state) {
        auto run = [&]() -> Result<void> {
            auto preview = TRY(in_child([&] { return store.preview(); }));
            auto imported = TRY(in_child([&] { return store.import(); }));
            auto name = TRY(store.mod_name());
            TRY(deploy::set_mod_install_mode(store.context(), "g", name, std::string("hard_link")));
            auto const db_imported = db_kib(store.mods_dir());

            auto linked = TRY(time_command(
                fmt::format("cp -al '{}' '{}'", (store.mods_dir() / name).string(), reference.string())));
            (void)std::system("sync");
            auto enabled = TRY(in_child([&] { return store.switch_mod(name, library::ModBatchAction::Enable); }));
            auto const db_enabled = db_kib(store.mods_dir());
            (void)std::system("sync");
            auto disabled = TRY(in_child([&] { return store.switch_mod(name, library::ModBatchAction::Disable); }));
            auto removed = TRY(time_command(fmt::format("rm -r '{}'", reference.string())));

            auto disabled_name = TRY(store.mod_name());
            auto const copy = store.folder() / "cp-r";
            if (std::system(fmt::format("cp -r '{}' '{}'", (store.mods_dir() / disabled_name).string(), copy.string())
                                .c_str())
                != 0)
                return fail_text("cp -r of the mod failed");
            auto last_links_removed = TRY(time_command(fmt::format("rm -r '{}'", copy.string())));
            (void)std::system("sync");
            auto deleted
                = TRY(in_child([&] { return store.switch_mod(disabled_name, library::ModBatchAction::Delete); }));
            if (fs::exists(store.mods_dir() / disabled_name))
                return fail_text("the delete left the mod's folder");

            state.SetIterationTime(preview.seconds + imported.seconds + enabled.seconds + disabled.seconds
                + deleted.seconds);
            state.counters["files"] = files;
            state.counters["preview_s"] = preview.seconds;
            state.counters["preview_goal_s"] = 10;
            state.counters["import_s"] = imported.seconds;
            state.counters["enable_s"] = enabled.seconds;
            state.counters["cp_al_s"] = linked;
            state.counters["enable_vs_cp_al"] = enabled.seconds / linked;
            state.counters["disable_s"] = disabled.seconds;
            state.counters["rm_r_s"] = removed;
            state.counters["disable_vs_rm_r"] = disabled.seconds / removed;
            state.counters["switch_goal"] = 1.5;
            state.counters["delete_s"] = deleted.seconds;
            state.counters["rm_r_last_links_s"] = last_links_removed;
            state.counters["delete_vs_rm_r"] = deleted.seconds / last_links_removed;
            state.counters["delete_goal"] = 2;
            state.counters["preview_cpu_s"] = preview.cpu_seconds;
            state.counters["preview_rss_mib"] = double(preview.added_kib) / 1024;
            state.counters["import_cpu_s"] = imported.cpu_seconds;
            state.counters["import_rss_mib"] = double(imported.added_kib) / 1024;
            state.counters["enable_cpu_s"] = enabled.cpu_seconds;
            state.counters["enable_rss_mib"] = double(enabled.added_kib) / 1024;
            state.counters["disable_cpu_s"] = disabled.cpu_seconds;
            state.counters["disable_rss_mib"] = double(disabled.added_kib) / 1024;
            state.counters["delete_cpu_s"] = deleted.cpu_seconds;
            state.counters["delete_rss_mib"] = double(deleted.added_kib) / 1024;
            state.counters["rss_goal_mib"] = kRssGoalMib;
            state.counters["db_kib_before"] = double(db_before);
            state.counters["db_kib_imported"] = double(db_imported);
            state.counters["db_kib_enabled"] = double(db_enabled);
            state.counters["db_kib_after_delete"] = double(db_kib(store.mods_dir()));
            return {};
        };
        if (auto done = run(); !done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
}

BENCHMARK(BM_ModOfManyFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}
}
