/*
 * Chooses and prepares the folder SteamCMD runs in, finds a program to run there, recognises
 * running SteamCMD processes, and ends login runs that take too long. `steamcmd_tool_dir` comes
 * first, because `find_steamcmd_program` needs a tool folder that exists: it may copy a whole
 * program tree into it. File access goes through a `FileLayer`, except for the private folder step
 * and the executable checks, which call the platform directly. The two timers at the end block
 * their caller and share atomic flags with the code that runs the login.
 */
#include "workshop/steamcmd_tool.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/file_tree.h"
#include "base/text/utf8.h"
#include "platform/file_access.h"
#include "platform/plain_files.h"
#include "platform/private_folder.h"
#include "platform/temp_files.h"
#include "storage/storage_root.h"

namespace korvel::workshop {

namespace fs = std::filesystem;

namespace {

// SteamCMD's cached login and the saved account, carried into a fallback folder.
constexpr std::array<char const*, 3> kSavedLoginFiles {"login.json", "config/config.vdf", "config/config.vdf.bak"};

bool is_ascii(std::string_view text)
{
    // Where `char` is signed, the byte 0xE4 reads as -28 and would pass `< 0x80`; the cast makes
    // it 228.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A folder of ours in an existing parent: made private when missing, and
// never a link.
Result<void> make_own_folder(FileLayer& files, fs::path const& folder)
{
    // `lstat` describes a link itself, not its target, so a link to a folder fails the directory
    // check below.
    auto info = files.lstat(folder);
    if (!info && info.error() == std::errc::no_such_file_or_directory) {
        // `file_exists` is no failure: another process may have made the entry since the first
        // look. The second `lstat` then judges whatever is there now.
        if (auto made = files.mkdir(folder, 0700); !made && made.error() != std::errc::file_exists)
            return fail_text(os_error_text(made.error()));
        info = files.lstat(folder);
    }
    if (!info)
        return fail_text(os_error_text(info.error()));
    if (info->type != FileType::Directory)
        return fail_text(os_error_text(std::make_error_code(std::errc::not_a_directory)));
    return {};
}

// `base` (made with its parents when missing, as an ordinary folder of the
// user's), then `middle` of ours, then the private tool folder.
Result<fs::path> make_tool_folder(FileLayer& files, fs::path const& base, fs::path const& middle)
{
    TRY(make_dirs(files, base));
    // `mkdir` makes a single level, so `base` must exist before this step.
    TRY(make_own_folder(files, base / middle));
    auto folder = base / middle / "steamcmd";
    // A tool folder the user made is narrowed to the user; another's is refused.
    TRY(platform::ensure_private_folder_narrowed(folder));
    return folder;
}

bool is_regular_file(FileLayer& files, fs::path const& path)
{
    auto info = files.lstat(path);
    return info && info->type == FileType::Regular;
}

// Best effort: a file that can't be carried over is skipped and the tool folder stays usable.
// Whatever already stands at the target is kept, so a newer login in the fallback folder is not
// overwritten by the primary's.
void carry_saved_login(FileLayer& files, fs::path const& from_dir, fs::path const& to_dir)
{
    for (auto const* name : kSavedLoginFiles) {
        auto const from = from_dir / name;
        auto const to = to_dir / name;
        if (!is_regular_file(files, from) || files.lstat(to))
            continue;
        // Needed for the `config/` files; for `login.json` the parent is `to_dir` itself.
        if (!make_own_folder(files, to.parent_path()))
            continue;
        [[maybe_unused]] auto copied = copy_file_new(files, from, to);
    }
}

// Valve's files, links and special files left out, into the tool folder:
// each file replaced whole, each folder one of ours.
Result<void> copy_program_tree(FileLayer& files, fs::path const& from, fs::path const& to)
{
    TreeCopyPolicy const policy {
        .links = TreeCopyPolicy::Links::Skip,
        .specials = TreeCopyPolicy::Specials::Skip,
        .make_folder = make_own_folder,
        .copy_file = [](FileLayer& layer, fs::path const& file, fs::path const& target) -> Result<void> {
            TRY(copy_file_replacing(layer, file, target));
            return {};
        },
    };
    return copy_folder_tree(files, from, to, policy);
}

bool holds_program(fs::path const& folder)
{
    auto executable = [](fs::path const& file) {
        auto status = platform::file_status(file);
        return status && status->regular() && platform::may_execute(file);
    };
    return executable(folder / "steamcmd.sh") && executable(folder / "linux32" / "steamcmd");
}

std::optional<fs::path> on_path(std::string const& path_env, std::string_view name)
{
    std::size_t start = 0;
    // For "/usr/bin:/bin" (size 13) the entries start at 0 and 9; the last one ends at 13, so
    // `start` becomes 14 and the loop stops.
    while (start <= path_env.size()) {
        auto end = path_env.find(':', start);
        if (end == std::string::npos)
            end = path_env.size();
        auto const dir = std::string_view(path_env).substr(start, end - start);
        // A shell reads an empty PATH entry as the current directory; here it is skipped.
        if (!dir.empty()) {
            auto candidate = fs::path(dir) / name;
            auto status = platform::file_status(candidate);
            if (status && status->regular() && platform::may_execute(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}

SteamcmdFolderPlaces steamcmd_folder_places(platform::Machine const& machine)
{
    SteamcmdFolderPlaces places;
    // The closure outlives this call, so it captures `machine` by value. The storage root and temp
    // folder are resolved whenever their functions are called, while `data_home` is fixed here.
    places.storage_root = [machine] { return storage::resolve_storage_root(storage::StorageContext::from(machine)); };
    if (auto data = machine.folders->local_app_data())
        places.data_home = *data;
    places.temp_root = [] { return platform::private_temp_dir(); };
    return places;
}

Result<fs::path> steamcmd_tool_dir(SteamcmdFolderPlaces const& places)
{
    auto const root = TRY(places.storage_root());
    auto const primary = root / "download-tools" / "steamcmd";
    // With an ASCII primary path a failure is returned at once; the fallbacks serve only a
    // non-ASCII path.
    if (is_ascii(path_to_string(primary))) {
        auto made = make_tool_folder(*places.files, root, "download-tools");
        if (!made)
            return fail("创建 SteamCMD 目录失败: {}", made.error());
        return primary;
    }

    std::vector<fs::path> bases;
    if (places.data_home)
        bases.push_back(*places.data_home);
    if (auto temp = places.temp_root())
        bases.push_back(*temp);
    // The data home is tried before the temp folder, and a base that fails just passes the turn to
    // the next.
    for (auto const& base : bases) {
        if (!is_ascii(path_to_string(base / "mod-manager" / "steamcmd")))
            continue;
        auto made = make_tool_folder(*places.files, base, "mod-manager");
        if (!made)
            continue;
        carry_saved_login(*places.files, primary, *made);
        return made;
    }
    return fail_text(kNoAsciiToolDirText);
}

Result<SteamcmdProgram> find_steamcmd_program(FileLayer& files, fs::path const& tool_dir,
    std::vector<fs::path> const& search_dirs, std::optional<std::string> const& path_env)
{
    // Checked first so that a working copy, with any updates it has made to itself, is not
    // replaced from `search_dirs`.
    if (holds_program(tool_dir))
        return SteamcmdProgram {tool_dir / "steamcmd.sh", false};
    for (auto const& dir : search_dirs) {
        auto const source = dir / "steamcmd";
        if (!holds_program(source))
            continue;
        // A failed copy ends the search; later folders and PATH are not tried.
        if (auto copied = copy_program_tree(files, source, tool_dir); !copied)
            return fail("释放 SteamCMD 失败: {}", copied.error());
        // The copy leaves out links and special files, so its success alone doesn't prove that
        // both executables arrived.
        if (!holds_program(tool_dir))
            return fail("释放 SteamCMD 失败: {}", path_to_string(tool_dir / "steamcmd.sh"));
        return SteamcmdProgram {tool_dir / "steamcmd.sh", false};
    }
    if (path_env) {
        if (auto command = on_path(*path_env, "steamcmd"))
            return SteamcmdProgram {*command, true};
    }
    return fail_text(kNoSteamcmdText);
}

bool is_steamcmd_process(platform::RunningProcess const& process, uid_t user)
{
    if (process.owner != user)
        return false;
    auto names_steamcmd = [](std::string const& arg) {
        if (arg.empty())
            return false;
        auto const name = fs::path(arg).filename().string();
        // The whole file name must match: "/opt/steamcmd/steamcmd.sh" counts,
        // "/opt/steamcmd/run.sh" does not.
        return name == "steamcmd" || name == "steamcmd.sh";
    };
    return names_steamcmd(process.argv0) || names_steamcmd(process.argv1);
}

bool steamcmd_is_running(ProcessFinder const& finder, uid_t user)
{
    return std::ranges::any_of(finder(), [&](auto const& process) { return is_steamcmd_process(process, user); });
}

void process_watchdog_300s(std::shared_ptr<std::atomic<bool> const> const& done, TreeKiller const& kill,
    Sleeper const& sleep, std::chrono::milliseconds tick, int ticks)
{
    for (int count = 0;; ++count) {
        // Tested before the pause, so `done` set during the last pause still prevents the kill.
        // With the defaults the kill comes after 300 pauses of one second; with `ticks` 0 it comes
        // at once.
        if (count >= ticks) {
            kill();
            return;
        }
        sleep(tick);
        if (done->load())
            return;
    }
}

void process_kill_after_20s(std::shared_ptr<std::atomic<bool> const> const& answered,
    std::shared_ptr<std::atomic<bool>> const& timed_out, std::function<bool()> const& cancelled,
    TreeKiller const& kill, Sleeper const& sleep, std::chrono::milliseconds wait)
{
    sleep(wait);
    if (answered->load() || cancelled())
        return;
    // Stored before the kill, so code that sees the run end because of it already finds the flag
    // set.
    timed_out->store(true);
    kill();
}

}
