/*
 * Checks the app files that several processes may change at once: their names, how byte order
 * marks are treated, and that an update is one locked read-change-write. The update passes the
 * current content to a callback and writes what it returns, holding a lock file over the whole
 * step. One test makes a child process stop inside its callback to force two updates to overlap.
 */
#include <atomic>
#include <thread>

#include "base/file_lock.h"
#include "storage/shared_app_files.h"
#include "storage_fixture.h"
#include "support/held_child.h"

namespace korvel::storage {
namespace {

namespace fs = std::filesystem;
using SharedAppFiles = test_support::StorageFixture;

fs::path lock_file_of(fs::path const& file)
{
    return file_lock_key(file) + ".lock";
}

// Two korvels on one data folder: while another process is inside its
// read-change-write, ours waits for it and then sees its content.
TEST_F(SharedAppFiles, AnUpdateWaitsForAnotherProcessInTheMiddleOfItsOwn)
{
    for (auto file : {SharedAppFile::ModInstallModes, SharedAppFile::PakAssignments}) {
        auto path = shared_app_file_path(m_context, file).value();
        write(path, "A");
        // hold() is called inside the callback, so the child stops after it has read "A" and
        // before it writes, with the lock taken.
        test::HeldChild child([&](auto const& hold) {
            auto updated = update_shared_app_file(m_context, file, [&](auto const& current) -> Result<std::string> {
                hold();
                return current.value_or("") + "C";
            });
            return updated ? 0 : 1;
        });
        ASSERT_TRUE(child.wait_held()) << path;

        std::atomic<bool> done = false;
        std::optional<std::string> seen;
        std::thread ours([&] {
            auto updated = update_shared_app_file(m_context, file, [&](auto const& current) -> Result<std::string> {
                seen = current;
                return current.value_or("") + "P";
            });
            EXPECT_TRUE(updated) << updated.error();
            done = true;
        });
        // The child may be let go only after our thread is seen waiting on the lock; released
        // earlier, the two updates could run one after the other and prove nothing.
        EXPECT_TRUE(test::wait_for_flock_waiter(lock_file_of(path), [&] { return done.load(); })) << path;
        child.release();
        ours.join();
        EXPECT_EQ(child.join(), 0) << path;
        // The child turns "A" into "AC" and ours then adds "P". Without the lock ours could read
        // "A" as well, and one of the two additions would be lost.
        EXPECT_EQ(seen, "AC") << path;
        EXPECT_EQ(read(path), "ACP") << path;
    }
}

TEST_F(SharedAppFiles, NamesAndByteOrderMarks)
{
    EXPECT_EQ(shared_app_file_path(m_context, SharedAppFile::ModInstallModes).value(),
        app_data() / "mod-install-modes.json");
    EXPECT_EQ(shared_app_file_path(m_context, SharedAppFile::PakAssignments).value(),
        app_data() / "pak-assignments.json");
    EXPECT_EQ(read_shared_app_file(m_context, SharedAppFile::PakAssignments).value(), std::nullopt);

    // The two files differ here: install modes lose both marks on reading, while pak assignments
    // come back byte for byte.
    std::string const marked = "\xEF\xBB\xBF\xEF\xBB\xBF{}";
    write(app_data() / "mod-install-modes.json", marked);
    write(app_data() / "pak-assignments.json", marked);
    EXPECT_EQ(read_shared_app_file(m_context, SharedAppFile::ModInstallModes).value(), "{}");
    EXPECT_EQ(read_shared_app_file(m_context, SharedAppFile::PakAssignments).value(), marked);

    std::optional<std::string> seen;
    auto failed = update_shared_app_file(m_context, SharedAppFile::ModInstallModes, [&](auto const& current) -> Result<std::string> {
        seen = current;
        return fail_text("no");
    });
    // The callback saw the text without marks, but its failure means no write, so the marks are
    // still on disk.
    EXPECT_EQ(failed.error(), "no");
    EXPECT_EQ(seen, "{}");
    EXPECT_EQ(read(app_data() / "mod-install-modes.json"), marked);
}

}
}
