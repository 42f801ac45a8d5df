// Every file call of an enable failed in turn, and the process ended at every
// one of them, by links and by copies on several threads: the failure is
// answered, and what is left (once the next operation on the game has settled
// the journal) is the start state exactly, or, for a run whose records
// committed, the enabled state with nothing lost.

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/crypto/digest.h"
#include "deploy/enable.h"
#include "deploy/install_modes.h"
#include "deploy/placement.h"
#include "deploy_fixture.h"
#include "platform/file_layer.h"
#include "platform/thread_budget.h"
#include "support/crash_runner.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

// By copy, X has this many more new files in two folders: enough for its
// copies to go on two threads.
constexpr int kMoreCopies = 8;

class EnableSweep : public test_support::DeployFixture {
protected:
    // Mod X: a new file two new folders deep, a file over the game's own G1,
    // and a file over mod Y's hard link; placed by the default mode (links),
    // or by copy with more files.
    void prepare(bool copies = false)
    {
        reset_dirs();
        m_copies = copies;
        if (copies) {
            for (int i = 0; i < kMoreCopies; ++i)
                write(mods() / fmt::format("X/More{}/m{}.txt", i % 2, i), fmt::format("x more {}", i));
            ASSERT_TRUE(set_mod_install_mode(m_context, "g1", "X", std::string("copy")));
        }
        write(game() / "Data/g1.esp", "original g1");
        write(mods() / "Y/shared.pak", "y pak");
        fs::create_hard_link(mods() / "Y/shared.pak", game() / "shared.pak");
        write(mods() / "X/NewA/NewB/new.txt", "x new");
        write(mods() / "X/Data/g1.esp", "x g1");
        write(mods() / "X/shared.pak", "x pak");
        model::SidecarModMetadata y;
        y.enabled = true;
        y.last_enabled_unix = 100;
        model::SidecarInstalledFile entry;
        entry.original_path = "shared.pak";
        entry.source_relative_path = "shared.pak";
        entry.target_relative_path = "shared.pak";
        entry.stored_name = "shared.pak";
        entry.target_path = (game() / "shared.pak").string();
        entry.deployment_mode = "hard_link";
        y.installed_files = {entry};
        put_record("Y", y);
        m_start = state();
        m_originals = {{game() / "Data/g1.esp", crypto::sha256_hex("original g1")}};
        m_library.clear();
        for (auto const& [path, sha] : korvel::test::file_hashes(mods())) {
            if (!path.filename().string().starts_with(storage::kSidecarDbFileName))
                m_library[path] = sha;
        }
    }

    void check(Result<void> const& answer, std::string const& round)
    {
        auto plain = m_context;
        plain.files = &platform::posix_file_layer();
        auto settled = settle_deploy_journal(plain, m_game.id);
        ASSERT_TRUE(settled) << round << ": " << settled.error();
        auto losses = korvel::test::find_losses(m_originals, backup_references(), m_library);
        EXPECT_TRUE(losses.empty()) << round << ": " << (losses.empty() ? "" : losses.front());
        auto now = state();
        if (record("X").enabled == true) {
            EXPECT_TRUE(answer.has_value() || m_crashed) << round << ": " << (answer ? "" : answer.error());
            EXPECT_EQ(m_tree.read((game() / "Data/g1.esp").string()), "x g1") << round;
            EXPECT_EQ(m_tree.read((game() / "shared.pak").string()), "x pak") << round;
            EXPECT_EQ(m_tree.read((game() / "NewA/NewB/new.txt").string()), "x new") << round;
            EXPECT_EQ(record("Y"), m_start.records.at("Y")) << round;
            if (m_copies) {
                for (int i = 0; i < kMoreCopies; ++i) {
                    auto const name = fmt::format("More{}/m{}.txt", i % 2, i);
                    EXPECT_EQ(m_tree.read((game() / name).string()), fmt::format("x more {}", i)) << round;
                }
                EXPECT_EQ(fs::hard_link_count(game() / "shared.pak"), 1u) << round;
            }
            return;
        }
        if (!m_crashed) {
            EXPECT_FALSE(answer.has_value()) << round << ": answered success without enabling";
            if (!answer.has_value()) {
                EXPECT_FALSE(answer.error().empty()) << round;
            }
        }
        EXPECT_EQ(differences(m_start, now), "") << round;
    }

    State m_start;
    std::vector<korvel::test::OriginalFile> m_originals;
    std::map<fs::path, std::string> m_library;
    bool m_crashed = false;
    bool m_copies = false;
};

TEST_F(EnableSweep, CleanRunDeploysAllThree)
{
    prepare();
    auto done = enable_mod_deployment(m_context, m_game, mods(), "X");
    ASSERT_TRUE(done) << done.error();
    check(done, "clean");
    auto x = record("X");
    ASSERT_EQ(x.installed_files.size(), 3u);
    for (auto const& entry : x.installed_files) {
        if (entry.original_path == "shared.pak") {
            EXPECT_FALSE(entry.backup_path);
            EXPECT_EQ(entry.previous_deployment_owner_key, "Y");
            EXPECT_EQ(entry.previous_deployment_source_path, (mods() / "Y/shared.pak").string());
        }
    }
}

TEST_F(EnableSweep, EveryFailedCallIsAnsweredAndUndone)
{
    if (platform::usable_cores() > 1) {
        ASSERT_GT(placement_threads(kMoreCopies + 3), 1u) << "the copies would go on one thread";
    }
    // The copies' calls are the links' but for the placing itself, which
    // fails alike whatever the error.
    struct Case {
        bool copies;
        std::vector<int> errors;
    };
    for (auto const& c : {Case {false, {EIO, ENOSPC, EACCES, EXDEV, EPERM}}, Case {true, {ENOSPC}}}) {
        for (int error_number : c.errors) {
            auto const name = fmt::format("{} errno {} at call ", c.copies ? "copies" : "links", error_number);
            Result<void> answer;
            int rounds = korvel::test::sweep_failures(m_layer, error_number,
                {[&] { prepare(c.copies); }, [&] { answer = enable_mod_deployment(m_context, m_game, mods(), "X"); },
                    [&](int k, bool) { check(answer, name + std::to_string(k)); }});
            EXPECT_GT(rounds, c.copies ? 20 + 5 * kMoreCopies : 20);
            if (HasFailure())
                return;
        }
    }
}

TEST_F(EnableSweep, EveryCrashIsRecoveredByTheNextStart)
{
    m_crashed = true;
    for (bool copies : {false, true}) {
        auto const name = fmt::format("{} crash at call ", copies ? "copies" : "links");
        int rounds = korvel::test::sweep_crashes(m_layer,
            {[&] { prepare(copies); }, [&] { (void)enable_mod_deployment(m_context, m_game, mods(), "X"); },
                [&](int k, bool) { check({}, name + std::to_string(k)); }});
        EXPECT_GT(rounds, copies ? 20 + 5 * kMoreCopies : 20);
    }
}

}
}
