// A game folder swapped for a link to an outside folder while a served korvel
// disables a mod of 10,000 files: at twenty moments spread over the disable
// (told by how many originals are back), the folder the originals go into is
// exchanged in one step for a link. Nothing is ever written outside, a disable
// that met the swap does not answer success, and once the folder is back a
// retry brings every original back.

#include <atomic>
#include <fcntl.h>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "served.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::Served;

constexpr int kFiles = 10'000;
constexpr int kMoments = 20;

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
        auto const left_at_swap = std::size_t(kFiles - (kFiles * (2 * moment + 1)) / (2 * kMoments));
        std::atomic<bool> answered = false;
        std::pair<int, nlohmann::json> off;
        std::thread disable([&] {
            off = switched("disable");
            answered = true;
        });
        while (!answered && entries_in(set_data) > left_at_swap)
            std::this_thread::yield();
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
