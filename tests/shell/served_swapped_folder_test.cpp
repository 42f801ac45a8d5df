// A game folder swapped for a link to an outside folder while a served korvel
// disables a large mod: at twenty moments spread over the disable (told by how
// many originals have left the backup set), the folder the originals go into is
// exchanged in one step for a link. Nothing is ever written outside, a disable
// that met the swap does not answer success, and once the folder is back a
// retry brings every original back. The mod has 2,000 files here, so that the
// suite stays within its time; KORVEL_SWAPPED_FOLDER_FILES sets another count
// (10,000 for the full round).

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "served.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::Served;

constexpr int kMoments = 20;

int const kFiles = [] {
    char const* set = std::getenv("KORVEL_SWAPPED_FOLDER_FILES");
    int const count = set ? std::atoi(set) : 0;
    return count > 0 ? count : 2'000;
}();

std::string file_name(int index)
{
    return fmt::format("f{:05}.txt", index);
}

std::size_t entries_in(fs::path const& folder)
{
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Counts the entries that leave a folder (moved out or removed) from the moment it is made.
class LeavingCount {
public:
    explicit LeavingCount(fs::path const& folder)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_FROM | IN_DELETE), 0) << folder;
    }
    ~LeavingCount() { ::close(m_fd); }
    LeavingCount(LeavingCount const&) = delete;
    LeavingCount& operator=(LeavingCount const&) = delete;

    // Waits up to a tenth of a second for more to leave, so that the caller can look at its other conditions.
    std::size_t wait_for_more()
    {
        pollfd ready {m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            return m_left;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            auto const got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
                if (event->mask & (IN_MOVED_FROM | IN_DELETE))
                    ++m_left;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_left;
    }

private:
    int m_fd;
    std::size_t m_left = 0;
};

// Both names swapped in one step, so the game folder's name is never missing in between.
void exchange(fs::path const& a, fs::path const& b)
{
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a;
}

TEST(ServedSwappedFolder, ADisableNeverWritesThroughAFolderSwappedForALink)
{
    korvel::test::TempTree tree;
    tree.write("game/run.sh", "#!/bin/sh\n");
    fs::permissions(tree.path("game/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
    for (int i = 0; i < kFiles; ++i) {
        tree.write("game/Data/" + file_name(i), "game's " + file_name(i));
        tree.write("src/Big/Data/" + file_name(i), "mod's " + file_name(i));
    }
    fs::create_directories(tree.path("outside"));
    auto const data = tree.path("game/Data");
    auto const link = tree.path("game/Data.link");
    Served korvel(tree);
    ASSERT_TRUE(korvel.serving());
    auto [added, game] = korvel.call("add_user_game",
        {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}, {"installDir", tree.path("game").string()}, {"executableHint", "run.sh"}}}});
    ASSERT_EQ(added, 200) << game;
    auto [imported, mod] = korvel.call("import_mod", {{"gameId", "temp"}, {"sourcePath", tree.path("src/Big").string()}});
    ASSERT_EQ(imported, 200) << mod;
    auto switched = [&](char const* action) {
        return korvel.call("batch_update_mods", {{"gameId", "temp"}, {"fileNames", {"Big"}}, {"action", action}});
    };
    auto const backups = tree.path("storage/mod-replacements/temp/Big");

    int met = 0;
    for (int moment = 0; moment < kMoments; ++moment) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        auto [enabled, on] = switched("enable");
        ASSERT_EQ(enabled, 200) << on;
        ASSERT_EQ(tree.read("game/Data/" + file_name(kFiles - 1)), "mod's " + file_name(kFiles - 1));
        ASSERT_EQ(entries_in(backups), 1u);
        auto const set_data = fs::directory_iterator(backups)->path() / "Data";
        ASSERT_EQ(entries_in(set_data), std::size_t(kFiles));
        fs::create_directory_symlink(tree.path("outside"), link);

        // The originals leave the backup set as they go back; the swap comes once a share of them is back.
        auto const back_at_swap = std::size_t((kFiles * (2 * moment + 1)) / (2 * kMoments));
        LeavingCount leaving(set_data);
        std::atomic<bool> answered = false;
        std::pair<int, nlohmann::json> off;
        std::thread disable([&] {
            off = switched("disable");
            answered = true;
        });
        while (!answered && leaving.wait_for_more() < back_at_swap) {
        }
        exchange(link, data);
        disable.join();

        EXPECT_TRUE(fs::is_empty(tree.path("outside"))) << off.second;
        bool const success = off.first == 200 && off.second.is_object()
            && off.second.value("message", "") == "已批量禁用 1 个模组。";
        if (!success)
            ++met;

        exchange(link, data);
        fs::remove(link);
        if (!success) {
            auto [retried, again] = switched("disable");
            ASSERT_EQ(retried, 200) << again;
        }
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(tree.read("game/Data/" + file_name(i)), "game's " + file_name(i));
        EXPECT_EQ(entries_in(data), std::size_t(kFiles));
        EXPECT_TRUE(fs::is_empty(tree.path("outside")));
    }
    // The first moments come while most of the originals are still to go back: those disables met the swap.
    EXPECT_GT(met, 0);
}

}
