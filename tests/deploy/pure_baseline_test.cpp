// The pure baseline: the guard that keeps it away from the manager's data and
// the game root, establishing it (snapshots that keep links as links), and
// restoring it with every rule checked first and each folder swapped through
// a trash sibling, also when a file call fails or the process ends midway.

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "deploy/enable.h"
#include "deploy/pure_baseline.h"
#include "deploy_fixture.h"
#include "games/import_rules.h"
#include "storage/game_registry.h"
#include "storage/import_rules_store.h"
#include "platform/file_layer.h"
#include "platform/process.h"
#include "base/file_tree.h"
#include "support/crash_runner.h"
#include "support/log_capture.h"

namespace korvel::deploy {
namespace {

namespace fs = std::filesystem;

// What a tree holds, without the inode numbers a copy changes.
std::map<std::string, std::string> tree_contents(fs::path const& root)
{
    // Keys are paths relative to the root, which itself appears as ".". Files are told apart by
    // hash and links by the text of their target, so a link is never compared by what it leads to.
    // Two maps are equal only when paths, kinds, contents and link targets agree.
    std::map<std::string, std::string> out;
    for (auto const& [path, entry] : korvel::test::snapshot_tree(root).entries) {
        switch (entry.type) {
        case FileType::Directory:
            out[path] = "dir";
            break;
        case FileType::Regular:
            out[path] = "file " + entry.sha256;
            break;
        case FileType::Symlink:
            out[path] = "link " + entry.link_target;
            break;
        case FileType::Other:
            out[path] = "other";
            break;
        }
    }
    return out;
}

std::string describe_tree(std::map<std::string, std::string> const& tree)
{
    std::string text;
    // Twelve characters leave "file " and seven digits of the hash, enough to tell two versions
    // apart in a failure message. A short value such as "dir" is kept whole, because substr clamps
    // the length.
    for (auto const& [path, what] : tree)
        text += path + " " + what.substr(0, 12) + "\n";
    return text;
}

class PureBaseline : public test_support::DeployFixture {
protected:
    // With a mods folder set, establishing looks at the mods' records and a restore first runs the
    // environment restore. Tests that want neither reset mods_dir.
    PureBaseline() { m_game.mods_dir = mods().string(); }

    // Goes through the real save, so a rule the save refuses fails here. ASSERT_TRUE leaves only
    // this helper, not the calling test, which then runs on with the rules stored before.
    void set_rules(std::vector<model::PureBaselineRule> rules)
    {
        model::ImportInstallRules all;
        all.pure_baseline_rules = std::move(rules);
        auto saved = games::save_import_rules(m_context, m_game.id, all);
        ASSERT_TRUE(saved) << saved.error();
    }

    // Rules as a file written before they were held to the game's folders has them.
    void store_rules_as_is(std::vector<model::PureBaselineRule> rules)
    {
        // Writes the rules straight into the stored file, past the checks of save_import_rules.
        // This is how a test reaches the checks that establishing makes on its own; with set_rules
        // a bad rule would never get that far.
        auto stored = storage::update_import_rules_file(m_context, [&](model::ImportRulesFile& file) -> Result<void> {
            file.games[m_game.id].pure_baseline_rules = rules;
            return {};
        });
        ASSERT_TRUE(stored) << stored.error();
    }

    fs::path baseline() const { return store() / "pure-baselines" / m_game.id; }

    // A function that returns a value cannot use ASSERT, so each failure is recorded with EXPECT
    // and replaced by something harmless: an unreadable file by empty text, unreadable text by an
    // empty manifest. Callers that index into the rules should check their number first.
    model::PureBaselineManifest manifest() const
    {
        auto text = read_file(baseline() / "baseline.json");
        EXPECT_TRUE(text) << text.error();
        auto read = model::read_pure_baseline_manifest(text ? *text : std::string());
        EXPECT_TRUE(read) << read.error();
        return read ? *read : model::PureBaselineManifest {};
    }

    void write_manifest(std::string const& text) const
    {
        // The folder may not exist yet when a test starts from a manifest alone. The text is
        // written as it is, so a test can also store a damaged manifest or one with a byte order
        // mark.
        fs::create_directories(baseline());
        m_tree.write((baseline() / "baseline.json").string(), text);
    }

    Result<model::MessageResult> establish() { return establish_pure_baseline(m_context, m_game); }
    Result<model::MessageResult> restore() { return restore_pure_baseline(m_context, m_game); }

    // Names in the baseline store besides the game's own baseline folder.
    std::vector<std::string> store_leftovers() const
    {
        std::vector<std::string> names;
        std::error_code error;
        // The error code keeps a missing store from throwing: the iterator is then equal to end
        // and the answer is an empty list. Staging folders, set-aside baselines and restore
        // journals would all show up here, and so does another game's baseline.
        for (fs::directory_iterator it(store() / "pure-baselines", error), end; !error && it != end; it.increment(error)) {
            if (it->path() != baseline())
                names.push_back(it->path().filename().string());
        }
        return names;
    }
};

TEST_F(PureBaseline, TheGuardKeepsRulesAwayFromTheManagersDataAndTheGameRoot)
{
    auto program = m_tree.path("apps/korvel");
    m_context.executable_dir = [program]() -> std::optional<fs::path> { return program; };
    // The mods folder lies outside the game folder here, so each guarded place has a parent of its
    // own and each refusal can be provoked without another one answering first.
    m_game.install_dir = m_tree.path("games/G").string();
    m_game.mods_dir = m_tree.path("outer/Mods").string();
    for (auto const& dir : {"games/G/Data", "outer/Mods", "apps/korvel"})
        fs::create_directories(m_tree.path(dir));
    // A link inside the game that leads into the manager's data. The path reads as a game folder,
    // so the guard can only refuse it by resolving the link, also when the last part, as in
    // "games/G/Link/x", does not exist.
    fs::create_directory_symlink(store(), m_tree.path("games/G/Link"));
    auto const p = [this](std::string_view relative) { return m_tree.path(relative).string(); };
    struct Case {
        std::string path;
        std::string error;
    };
    // Paths are compared by whole parts and without regard to case: "outer/MODS/x" is inside the
    // mods folder, "outer/Mods2" and "store2" are merely neighbours and pass. Parents are refused
    // as well, since replacing them would take the guarded folder along. The tree's root holds the
    // data, mods, program and game folders at once, and the answer expected is the one for the
    // data folder. Messages repeat the path as it was given, trailing slash included.
    std::vector<Case> const cases {
        {p("outer/Mods"), "纯净基线不能指向这个游戏的 MOD 库：" + p("outer/Mods")},
        {p("outer/MODS/x"), "纯净基线不能指向这个游戏的 MOD 库：" + p("outer/MODS/x")},
        {p("outer"), "纯净基线不能包含这个游戏的 MOD 库：" + p("outer")},
        {p("outer/Mods2"), ""},
        {store().string(), "纯净基线不能指向管理器的数据目录：" + store().string()},
        {(store() / "mods/x").string(), "纯净基线不能指向管理器的数据目录：" + (store() / "mods/x").string()},
        {(store() / "mod-replacements").string(), "纯净基线不能指向管理器的数据目录：" + (store() / "mod-replacements").string()},
        {(store() / "mod-replacements/g1/set").string(), "纯净基线不能指向管理器的数据目录：" + (store() / "mod-replacements/g1/set").string()},
        {m_tree.root().string(), "纯净基线不能包含管理器的数据目录：" + m_tree.root().string()},
        {p("store2"), ""},
        {p("apps/korvel"), "纯净基线不能指向管理器的程序目录：" + p("apps/korvel")},
        {p("apps/korvel/bin"), "纯净基线不能指向管理器的程序目录：" + p("apps/korvel/bin")},
        {p("apps"), "纯净基线不能包含管理器的程序目录：" + p("apps")},
        {p("games/G"), "纯净基线不能指向游戏根目录：" + p("games/G")},
        {p("games/G/"), "纯净基线不能指向游戏根目录：" + p("games/G/")},
        {p("games"), "纯净基线不能包含游戏根目录：" + p("games")},
        {p("games/G/Data"), ""},
        {p("games/G/Data/New"), ""},
        {p("games/G/Link"), "纯净基线不能指向管理器的数据目录：" + p("games/G/Link")},
        {p("games/G/Link/x"), "纯净基线不能指向管理器的数据目录：" + p("games/G/Link/x")},
        {"/", "纯净基线不能指向整块盘或共享根目录：/"},
        {"/home", "纯净基线不能指向系统顶层目录：/home"},
        {"/usr/", "纯净基线不能指向系统顶层目录：/usr/"},
    };
    for (auto const& c : cases) {
        auto checked = check_baseline_target_allowed(m_context, m_game, c.path);
        // An empty error marks a path that must pass. For the others a wrongly accepted path is
        // compared as "passed", so error() is not read from a result that holds none.
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.path << ": " << checked.error();
        else
            EXPECT_EQ(checked ? std::string("passed") : checked.error(), c.error) << c.path;
    }
    // The key trims blanks, turns backslashes into slashes, drops the trailing one and lowers the
    // case, so different spellings of one folder compare as equal text.
    EXPECT_EQ(baseline_path_key(" D:\\Games\\Mods\\ "), "d:/games/mods");
}

// Every rule is held to the game's folders when it is saved, and again when a
// stored rule is established or a manifest's rule restored; nothing outside
// the game changes, whatever the rule says.
TEST_F(PureBaseline, RulesCanOnlyNameTheGamesOwnFolders)
{
    auto const home = m_tree.path("home");
    auto const outside = m_tree.path("outside");
    m_game.saves_dir = home.string();
    // Saving rules is given only the game's id, while establish and restore are handed m_game
    // itself. The stored game therefore needs the same folders, or the three steps would judge a
    // rule by different roots.
    model::UserGame registered;
    registered.id = m_game.id;
    registered.install_dir = m_game.install_dir;
    registered.mods_dir = m_game.mods_dir;
    registered.saves_dir = m_game.saves_dir;
    ASSERT_TRUE(storage::save_user_games(m_context, {registered}));
    write(home / "Documents/thesis.txt", "thesis");
    write(outside / "keep.txt", "keep");
    write(outside / "Inner/user_added_outside.txt", "the user's");
    // "Sub/Inner" looks like a folder of the game but ends up in the outside folder, where Inner
    // really exists. The refusal is thus due to the link on the way and not to a missing target.
    fs::create_directory_symlink(outside, game() / "Sub");
    auto const home_before = korvel::test::snapshot_tree(home);
    auto const outside_before = korvel::test::snapshot_tree(outside);

    struct Case {
        std::string rule;
        // The stored form when the rule is taken, else empty.
        std::string stored;
        std::string error;
    };
    // An absolute path inside the game is accepted but stored relative to it, so both first cases
    // end as "Data". "/" is answered like an empty path. The link case names the link, "Sub",
    // rather than the whole rule, and ".." is refused by its presence, before anyone works out
    // where it leads.
    std::vector<Case> const cases {
        {"Data", "Data", ""},
        {(game() / "Data").string(), "Data", ""},
        {outside.string(), "", "纯净基线只能指向游戏目录或存档目录里的文件夹：" + outside.string()},
        {game().string(), "", "纯净基线不能指向游戏根目录：" + game().string()},
        {home.string(), "", "纯净基线不能指向用户主目录：" + home.string()},
        // The saves folder an older version stored as the home folder: no rule in it is taken.
        {(home / "Documents").string(), "", "存档目录不能指向用户主目录：" + home.string()},
        {store().string(), "", "纯净基线只能指向游戏目录或存档目录里的文件夹：" + store().string()},
        {"/", "", "纯净基线路径不能为空。"},
        {"Sub/Inner", "", "纯净基线路径经过符号链接，已阻止：" + (game() / "Sub").string()},
        {"Data/../../outside", "", "纯净基线路径不能包含 “..”：Data/../../outside"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rule);
        // Written anew each round, because the restore of an accepted case empties Data and the
        // next round needs something there to lose.
        write(game() / "Data/a.txt", "a");
        model::ImportInstallRules rules;
        rules.pure_baseline_rules = {{"r", c.rule, "empty"}};
        auto saved = games::save_import_rules(m_context, m_game.id, rules);
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(saved->pure_baseline_rules.at(0).relative_path, c.stored);
        } else {
            EXPECT_EQ(saved ? std::string("saved") : saved.error(), c.error);
        }

        // A refused save leaves the rule out of the file, so it is put there directly.
        // Establishing then has to refuse it by its own check, with the same message as the save.
        store_rules_as_is(rules.pure_baseline_rules);
        auto established = establish();
        if (c.error.empty()) {
            ASSERT_TRUE(established) << established.error();
            EXPECT_EQ(manifest().rules.at(0).relative_path, c.stored);
        } else {
            EXPECT_EQ(established ? std::string("established") : established.error(), c.error);
        }

        // The third way in: a manifest that names the rule without establish ever having agreed to
        // it. It replaces the one just made in the accepted cases. Mode "empty" needs no snapshot,
        // so a missing copy cannot be the reason for a refusal, and success shows as an empty Data
        // folder.
        model::PureBaselineManifest hand_made;
        hand_made.game_id = m_game.id;
        hand_made.rules = {{"r", c.rule, "empty", true, std::nullopt}};
        write_manifest(model::write_pure_baseline_manifest(hand_made));
        auto restored = restore();
        if (c.error.empty()) {
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_TRUE(fs::is_empty(game() / "Data"));
        } else {
            EXPECT_EQ(restored ? std::string("restored") : restored.error(), c.error);
        }
        // Compared after each case rather than once at the end, so the trace names the rule that
        // reached outside the game.
        EXPECT_EQ(korvel::test::diff_snapshots(home_before, korvel::test::snapshot_tree(home)), std::vector<std::string> {});
        EXPECT_EQ(korvel::test::diff_snapshots(outside_before, korvel::test::snapshot_tree(outside)),
            std::vector<std::string> {});
    }
}

// Only the presence of this variable counts, not its value. It tells the inner run of the mount
// test that it is already in its own namespace; without it the test would start itself again
// without end.
constexpr std::string_view kInMountNamespace = "KORVEL_TEST_IN_MOUNT_NAMESPACE";

// The variables in env are handed over as extra ones for the child. A result with a value only
// means that the program ran; callers still have to look at exit_code.
Result<platform::ProcessOutcome> run_program(std::string program, std::vector<std::string> args,
    std::vector<std::pair<std::string, std::string>> env = {})
{
    platform::ProcessRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    request.extra_env = std::move(env);
    return platform::run_process(request);
}

// A file system mounted inside a rule folder (a private mount namespace, so
// nothing of the machine is touched) keeps all it holds: the restore and a
// recursive delete go round it and say so.
TEST_F(PureBaseline, RestoreKeepsAFileSystemMountedInsideARuleFolder)
{
    if (!std::getenv(kInMountNamespace.data())) {
        // Tries the same unshare options on a command that does nothing. Option -r makes the user
        // root inside a new user namespace, which is what allows the later mount without real root
        // rights. Where the system forbids this the test is skipped, not failed.
        auto probe = run_program("unshare", {"-r", "-m", "true"});
        if (!probe || probe->exit_code != 0)
            GTEST_SKIP() << "unshare -m is not permitted here, so no file system can be mounted for this test";
        // Path of the running test program, so the inner run is the same binary, narrowed by the
        // filter to this one test. The filter repeats the test's name and must be changed along
        // with it.
        auto self = fs::read_symlink("/proc/self/exe");
        auto inner = run_program("unshare", {"-r", "-m", self.string(), "--gtest_filter=PureBaseline.RestoreKeepsAFileSystemMountedInsideARuleFolder"},
            {{std::string(kInMountNamespace), "1"}});
        ASSERT_TRUE(inner) << inner.error();
        EXPECT_EQ(inner->exit_code, 0) << inner->stdout_bytes << inner->stderr_bytes;
        // Exit code 0 is not enough: a filter that matches nothing, or an inner test that is
        // skipped, also ends with 0. The summary must say that one test passed.
        EXPECT_NE(inner->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << inner->stdout_bytes;
        return;
    }
    write(game() / "Data/a.txt", "a");
    set_rules({{"", "Data", ""}});
    ASSERT_TRUE(establish());
    fs::remove(game() / "Data/a.txt");
    write(game() / "Data/added.txt", "added since");
    // The mount point sits two levels down, so the folders above it cannot be removed either. The
    // restore has to keep Data/Sub and still clear everything beside the mount.
    auto mount = game() / "Data/Sub/mnt";
    fs::create_directories(mount);
    auto mounted = run_program("mount", {"-t", "tmpfs", "none", mount.string()});
    ASSERT_TRUE(mounted && mounted->exit_code == 0) << (mounted ? mounted->stderr_bytes : mounted.error());
    // Written after the mount, so this file lives on the tmpfs; beside.txt next to it lives on the
    // game's own file system. The first must survive and the second must go, though both lie in
    // the same rule folder.
    write(mount / "mounted.txt", "on another file system");
    write(game() / "Data/Sub/beside.txt", "beside");

    auto done = restore();
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(done->message.find("已保留另一个文件系统的挂载点，未删除其中的文件：" + mount.string()), std::string::npos)
        << done->message;
    EXPECT_EQ(m_tree.read((mount / "mounted.txt").string()), "on another file system");
    EXPECT_EQ(m_tree.read((game() / "Data/a.txt").string()), "a");
    EXPECT_FALSE(fs::exists(game() / "Data/added.txt"));
    EXPECT_FALSE(fs::exists(game() / "Data/Sub/beside.txt"));
    // The sibling folders a swap uses have "korvel-" in their names. None may be left, even though
    // the mounted folder could not be deleted with the rest.
    for (auto const& [path, what] : tree_contents(game()))
        EXPECT_EQ(path.find("korvel-"), std::string::npos) << path;

    // A recursive delete removes everything around the mount point and names it.
    write(game() / "Data/Sub/beside.txt", "beside");
    // The delete does its work and still returns an error, so a caller is told that the folder is
    // not gone.
    EXPECT_EQ(remove_tree(m_layer, game() / "Data").error(),
        "没有删除另一个文件系统上的内容，已保留挂载点：" + mount.string());
    EXPECT_EQ(m_tree.read((mount / "mounted.txt").string()), "on another file system");
    EXPECT_FALSE(fs::exists(game() / "Data/a.txt"));
    EXPECT_FALSE(fs::exists(game() / "Data/Sub/beside.txt"));
    // Here the mount point is itself the start of the delete. Comparing entries with the file
    // system of the starting folder would notice nothing, so the start has to be recognised as a
    // mount point too.
    EXPECT_EQ(remove_tree(m_layer, mount).error(), "没有删除另一个文件系统上的内容，已保留挂载点：" + mount.string());
}

TEST_F(PureBaseline, TheRootAndTheBaselineFolder)
{
    // Two different answers: no root configured at all, and a root that is there but is a plain
    // file, which counts as a folder that does not exist.
    model::GameView none;
    EXPECT_EQ(require_game_root_dir(m_layer, none).error(), "当前游戏还没有配置游戏根目录。");
    write(m_tree.path("file-root"), "x");
    model::GameView file_root;
    file_root.install_dir = m_tree.path("file-root").string();
    EXPECT_EQ(require_game_root_dir(m_layer, file_root).error(), "游戏根目录不存在，无法建立或恢复纯净基线。");
    // The id becomes a folder name. Blanks around it are dropped, and a separator inside it is
    // refused, since "a/b" would otherwise lead to a nested folder.
    EXPECT_EQ(*pure_baseline_dir(m_context, " g1 "), store() / "pure-baselines/g1");
    EXPECT_EQ(pure_baseline_dir(m_context, "a/b").error(), "文件名包含 Windows 不允许的字符。");
}

TEST_F(PureBaseline, EstablishRecordsEveryRuleAndCopiesTheSnapshots)
{
    write(game() / "Data/a.txt", "a");
    write(game() / "Data/sub/b.txt", "b");
    write(game() / "Cache/c.txt", "c");
    // Blank fields get defaults: ids are numbered by position and an empty mode means "snapshot".
    // The message counts two rules of that mode, Data and Missing, while the log counts one,
    // because only Data had anything to copy.
    set_rules({{"", "Data", ""}, {"", "Cache", "empty"}, {"", "Missing", "snapshot"}});
    korvel::test::LogCapture logs;
    auto done = establish();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->message, "已建立纯净基线：3 条目录规则，其中 2 条完整缓存。");
    // The log counts the copies made; the missing folder's empty snapshot is none.
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager",
        fmt::format("pure baseline established: game_id=g1, root={}, rules=3, snapshots=1", game().string())))
        << logs.text();
    EXPECT_EQ(done->path, baseline().string());
    auto read = manifest();
    EXPECT_EQ(read.game_id, "g1");
    EXPECT_EQ(read.install_dir, game().string());
    ASSERT_EQ(read.rules.size(), 3u);
    // The folder number is the rule's position, not a count of snapshots. The second rule needs
    // none, so 002 is left out and the third still gets 003. The flag false with an empty folder
    // records that Missing did not exist, which a restore later turns into removing it.
    EXPECT_EQ(read.rules[0], (model::PureBaselineManifestRule {"pure-baseline-1", "Data", "snapshot", true, "snapshots/001"}));
    EXPECT_EQ(read.rules[1], (model::PureBaselineManifestRule {"pure-baseline-2", "Cache", "empty", true, std::nullopt}));
    EXPECT_EQ(read.rules[2], (model::PureBaselineManifestRule {"pure-baseline-3", "Missing", "snapshot", false, "snapshots/003"}));
    EXPECT_EQ(tree_contents(baseline() / "snapshots/001"), tree_contents(game() / "Data"));
    EXPECT_TRUE(fs::is_directory(baseline() / "snapshots/003"));
    EXPECT_TRUE(fs::is_empty(baseline() / "snapshots/003"));
    EXPECT_FALSE(fs::exists(baseline() / "snapshots/002"));
    EXPECT_TRUE(store_leftovers().empty());

    // Again: the first baseline is replaced as a whole.
    fs::remove(game() / "Data/a.txt");
    // One rule instead of three: had the new baseline been merged into the old one, snapshots/003
    // would still be there.
    set_rules({{"", "Data", ""}});
    ASSERT_TRUE(establish());
    EXPECT_EQ(manifest().rules.size(), 1u);
    EXPECT_EQ(tree_contents(baseline() / "snapshots/001"), tree_contents(game() / "Data"));
    EXPECT_FALSE(fs::exists(baseline() / "snapshots/003"));
    EXPECT_TRUE(store_leftovers().empty());
}

TEST_F(PureBaseline, EstablishRefusalsLeaveThePreviousBaseline)
{
    EXPECT_EQ(establish().error(), "请先在“游戏配置 → 建立纯净基线”中添加至少一个目录规则。");
    write(game() / "Data/a.txt", "a");
    set_rules({{"", "Data", ""}});
    ASSERT_TRUE(establish());
    auto before = tree_contents(baseline());

    // The good rule comes first and the bad one second, so establishing cannot succeed halfway:
    // the old baseline must stay as it was and no staging folder may remain.
    write(game() / "Plain", "not a folder");
    set_rules({{"", "Data", ""}, {"", "Plain", ""}});
    EXPECT_EQ(establish().error(), "纯净基线规则目标不是文件夹：" + (game() / "Plain").string());
    EXPECT_EQ(tree_contents(baseline()), before);
    EXPECT_TRUE(store_leftovers().empty());

    // Stored before rules were held to the game's folders.
    store_rules_as_is({{"", mods().string(), ""}});
    EXPECT_EQ(establish().error(), "纯净基线只能指向游戏目录或存档目录里的文件夹：" + mods().string());
    store_rules_as_is({{"", (store() / "x").string(), ""}});
    EXPECT_EQ(establish().error(), "纯净基线只能指向游戏目录或存档目录里的文件夹：" + (store() / "x").string());
    EXPECT_EQ(tree_contents(baseline()), before);
    EXPECT_TRUE(store_leftovers().empty());
}

TEST_F(PureBaseline, EstablishRefusesWhileModsAreDeployed)
{
    write(game() / "Data/a.txt", "a");
    set_rules({{"", "Data", ""}});
    model::SidecarModMetadata enabled;
    enabled.enabled = true;
    // Stored out of order on purpose: the message lists names sorted and stops after five. The
    // seven are these six and "d", which is disabled but still has a created folder on record.
    // "plain" has neither and is not counted.
    for (auto const& key : {"g", "c", "a", "f", "b", "e"})
        put_record(key, enabled);
    model::SidecarModMetadata leftover;
    leftover.enabled = false;
    leftover.created_dirs = {(game() / "New").string()};
    put_record("d", leftover);
    put_record("plain", model::SidecarModMetadata {});
    EXPECT_EQ(establish().error(),
        "检测到 7 个管理器已部署的 MOD（a、b、c、d、e 等）。请先点击“卸载所有MOD”，确认游戏目录干净后再建立纯净基线。");
    // The records are checked before anything is written, so not even the store's parent folder
    // has been made.
    EXPECT_FALSE(fs::exists(store() / "pure-baselines"));

    // Without a mods folder nothing is asked of the records.
    m_game.mods_dir.reset();
    EXPECT_TRUE(establish());
}

TEST_F(PureBaseline, SnapshotsAndRestoresKeepLinksAsLinks)
{
    write(game() / "Sibling/own.txt", "sibling's own");
    write(game() / "Data/a.txt", "a");
    fs::create_directory_symlink(game() / "Sibling", game() / "Data/to-sibling");
    fs::create_directories(game() / "Real");
    fs::create_directory_symlink(game() / "Sibling", game() / "Linked");
    auto sibling = korvel::test::snapshot_tree(game() / "Sibling");

    // A rule whose last part is a link passes the save and is refused only when a snapshot is to
    // be made of it. A link further up the path, in contrast, is already refused on saving.
    set_rules({{"", "Linked", ""}});
    EXPECT_EQ(establish().error(), "纯净基线规则目标是符号链接，无法建立快照：" + (game() / "Linked").string());

    set_rules({{"", "Data", ""}, {"", "Real", "empty"}});
    ASSERT_TRUE(establish());
    // The copied link keeps its absolute target and points at the game's Sibling, not at a copy
    // inside the snapshot. Following it would have stored Sibling's files as part of Data.
    EXPECT_EQ(fs::read_symlink(baseline() / "snapshots/001/to-sibling"), game() / "Sibling");
    EXPECT_TRUE(fs::is_symlink(baseline() / "snapshots/001/to-sibling"));

    // The rule folder is now itself a link to the sibling: the link goes, not what it points at.
    fs::remove(game() / "Data/to-sibling");
    fs::remove_all(game() / "Real");
    fs::create_directory_symlink(game() / "Sibling", game() / "Real");
    auto done = restore();
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(fs::is_symlink(game() / "Data/to-sibling"));
    EXPECT_EQ(fs::read_symlink(game() / "Data/to-sibling"), game() / "Sibling");
    EXPECT_FALSE(fs::is_symlink(game() / "Real"));
    EXPECT_TRUE(fs::is_directory(game() / "Real") && fs::is_empty(game() / "Real"));
    // A delete that followed the link at Real would have emptied Sibling; the comparison shows
    // that only the link was replaced.
    EXPECT_EQ(korvel::test::diff_snapshots(sibling, korvel::test::snapshot_tree(game() / "Sibling")),
        std::vector<std::string> {});
}

TEST_F(PureBaseline, RestorePutsEveryFolderBack)
{
    write(game() / "Data/a.txt", "a");
    write(game() / "Data/sub/b.txt", "b");
    write(game() / "Cache/c.txt", "c");
    // Cache/Deep does not exist when the baseline is made, and Cache itself is removed later, so
    // the restore must create the parent too.
    set_rules({{"", "Data", ""}, {"", "Cache/Deep", "empty"}, {"", "Missing", "snapshot"}});
    ASSERT_TRUE(establish());
    auto data = tree_contents(game() / "Data");
    fs::remove(game() / "Data/a.txt");
    write(game() / "Data/added.txt", "added");
    fs::remove_all(game() / "Cache");
    write(game() / "Missing/made.txt", "made since");
    // No deployed mod: the environment restore says so after the restore's own
    // message; then one line per rule says what went and what came back.
    auto done = restore();
    ASSERT_TRUE(done) << done.error();
    // Folders are swapped whole, so the untouched sub and sub/b.txt count as both removed and
    // restored. For Data that gives added.txt and sub/b.txt as two files and sub as one folder
    // going, then a.txt, sub/b.txt and sub coming back.
    EXPECT_EQ(done->message,
        "已恢复纯净化：3 个目录已强制还原。 当前没有需要还原的已安装模组。\n"
        "Data：删除 2 个文件、1 个文件夹，还原 2 个文件、1 个文件夹。删除：Data/added.txt、Data/sub、Data/sub/b.txt。"
        "还原：Data/a.txt、Data/sub、Data/sub/b.txt。\n"
        "Cache/Deep：删除 0 个文件、0 个文件夹，还原 0 个文件、0 个文件夹。\n"
        "Missing：删除 1 个文件、0 个文件夹，还原 0 个文件、0 个文件夹。删除：Missing/made.txt。");
    EXPECT_EQ(done->path, game().string());
    EXPECT_EQ(tree_contents(game() / "Data"), data);
    // The two rules for absent folders end differently. Mode "empty" leaves an empty folder even
    // where there was none, while a snapshot of a missing folder takes the folder away again.
    EXPECT_TRUE(fs::is_directory(game() / "Cache/Deep") && fs::is_empty(game() / "Cache/Deep"));
    EXPECT_FALSE(fs::exists(game() / "Missing"));
    for (auto const& [path, what] : tree_contents(game()))
        EXPECT_EQ(path.find("korvel-"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(store() / "pure-baselines/.g1-restore.json"));

    // Without a mods folder there is no environment restore and no second sentence.
    m_game.mods_dir.reset();
    EXPECT_TRUE(restore()->message.starts_with("已恢复纯净化：3 个目录已强制还原。\nData："));

    // Past the first few paths the line gives the count; the log has them all.
    for (auto const& name : {"1", "2", "3", "4", "5", "6"})
        write(game() / "Data" / fmt::format("added-{}.txt", name), "added");
    korvel::test::LogCapture logs;
    auto many = restore();
    ASSERT_TRUE(many) << many.error();
    // Data now holds a.txt, sub/b.txt and six added files, eight in all, plus the folder sub: nine
    // items. Five are named, up to added-4.txt, so added-6.txt can only be found in the log.
    EXPECT_NE(many->message.find("删除 8 个文件、1 个文件夹，还原 2 个文件、1 个文件夹。删除：Data/a.txt、Data/added-1.txt、"
                                 "Data/added-2.txt、Data/added-3.txt、Data/added-4.txt 等 9 项（完整列表见日志）。"),
        std::string::npos)
        << many->message;
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "Data/added-6.txt")) << logs.text();
}

TEST_F(PureBaseline, RestoreTakesTheDeployedModsOutFirst)
{
    write(game() / "Data/a.txt", "game's own");
    set_rules({{"", "Data", ""}});
    ASSERT_TRUE(establish());
    // The mod both replaces a game file and adds a new one, so taking it out has to put a backup
    // back as well as delete.
    write(mods() / "X/Data/a.txt", "x over a");
    write(mods() / "X/Data/x.txt", "x new");
    auto enabled = enable_mod_deployment(m_context, m_game, mods(), "X");
    ASSERT_TRUE(enabled) << enabled.error();
    ASSERT_EQ(m_tree.read((game() / "Data/a.txt").string()), "x over a");
    auto done = restore();
    ASSERT_TRUE(done) << done.error();
    // Only a.txt is counted as removed. Had the folder been swapped while the mod was still
    // deployed, x.txt would be in the count too, so the numbers show the order of the two steps.
    EXPECT_EQ(done->message, "已恢复纯净化：1 个目录已强制还原。 已还原环境，卸载 1 个模组并恢复备份文件。\n"
                             "Data：删除 1 个文件、0 个文件夹，还原 1 个文件、0 个文件夹。删除：Data/a.txt。还原：Data/a.txt。");
    EXPECT_EQ(m_tree.read((game() / "Data/a.txt").string()), "game's own");
    EXPECT_FALSE(fs::exists(game() / "Data/x.txt"));
    // The record is settled along with the files. If it still said enabled, the next attempt to
    // establish a baseline would be refused.
    auto x = record("X");
    EXPECT_FALSE(x.enabled.value_or(false));
    EXPECT_TRUE(x.installed_files.empty());
}

TEST_F(PureBaseline, StartUpSettlesWhatACutOffSwapLeft)
{
    auto folder = store() / "pure-baselines";
    // g1: cut off between moving its old baseline aside and moving the new one in.
    write(folder / ".g1.old/baseline.json", "old g1");
    write(folder / ".g1-staging-17/baseline.json", "half made");
    // g2: its new baseline stands; the old one was being removed.
    write(folder / "g2/baseline.json", "new g2");
    write(folder / ".g2.old/snapshots/001/x", "old g2");
    // g3: a restore cut off after moving its folder into the trash.
    write(game() / ".A.korvel-trash-1-1/a.txt", "old a");
    write(game() / "A/partial.txt", "half copied");
    // The extra braces around the swap make an array with one object in it. "committed" false
    // means the swap must be undone: the trash goes back to its target and the partly copied
    // folder is dropped.
    nlohmann::json journal {{"gameId", "g3"}, {"committed", false},
        {"swaps", {{{"target", (game() / "A").string()}, {"trash", (game() / ".A.korvel-trash-1-1").string()}, {"fresh", (game() / ".A.korvel-new-1-1").string()}, {"hadCurrent", true}, {"madeDirs", nlohmann::json::array()}}}}};
    write(folder / ".g3-restore.json", journal.dump());
    EXPECT_EQ(settle_pure_baselines(m_context), std::vector<std::string> {});
    EXPECT_EQ(m_tree.read((folder / "g1/baseline.json").string()), "old g1");
    EXPECT_EQ(m_tree.read((folder / "g2/baseline.json").string()), "new g2");
    // g1 is the fixture's own game and is left out of this list, so only g2 may remain. Staging
    // folders, old baselines and the journal are gone, for games other than the fixture's as well.
    EXPECT_EQ(store_leftovers(), (std::vector<std::string> {"g2"}));
    // Checks that nothing else is left in the game, neither partial.txt nor the trash. The hash is
    // taken from the file itself, so this line proves only the set of paths; the next one checks
    // the content.
    EXPECT_EQ(tree_contents(game()), (std::map<std::string, std::string> {{".", "dir"}, {"A", "dir"}, {"A/a.txt", tree_contents(game() / "A").at("a.txt")}}));
    EXPECT_EQ(m_tree.read((game() / "A/a.txt").string()), "old a");
}

TEST_F(PureBaseline, RestoreRefusesABadManifestBeforeTouchingAnything)
{
    write(game() / "A/a.txt", "a");
    write(game() / "B/b.txt", "b");
    write(game() / "C/c.txt", "c");
    auto rule = [](std::string const& path, std::string const& snapshot) {
        // Doubled braces are how fmt writes a single one, which leaves the JSON braces in the text
        // and fills only the path and the snapshot folder.
        return fmt::format(R"({{"id": "r", "relativePath": "{}", "mode": "snapshot", "sourceExisted": true, "snapshotDir": "{}"}})",
            path, snapshot);
    };
    auto manifest_of = [&](std::string const& rules) {
        return fmt::format(R"({{"version": 1, "gameId": "g1", "installDir": "", "createdUnix": 1, "rules": [{}]}})", rules);
    };
    // 002 is left out so that a rule naming it lacks its snapshot, while the rules around it are
    // sound.
    fs::create_directories(baseline() / "snapshots/001");
    fs::create_directories(baseline() / "snapshots/003");
    // A deployed mod that the environment restore would take out.
    write(mods() / "M/new.txt", "m");
    // A restore would take this mod out before swapping folders. The comparisons below therefore
    // also show that the environment restore did not start before the manifest was accepted.
    model::SidecarModMetadata deployed;
    deployed.enabled = true;
    put_record("M", deployed);
    auto untouched = state();
    EXPECT_EQ(restore().error(), "尚未建立纯净基线。请先在游戏配置中点击“建立纯净基线”。");
    EXPECT_EQ(differences(untouched, state()), "");
    struct Case {
        std::string manifest;
        std::string error;
    };
    // In the cases with a bad rule a sound one for A comes first, so a restore that checked and
    // swapped rule by rule would have replaced A already. The first manifest begins with a byte
    // order mark and still gets as far as the missing snapshot, so the mark is skipped on reading.
    std::vector<Case> const cases {
        {"\xEF\xBB\xBF" + manifest_of(rule("A", "snapshots/001") + ", " + rule("B", "snapshots/002") + ", " + rule("C", "snapshots/003")),
            "纯净基线缓存不存在：" + (baseline() / "snapshots/002").string()},
        {manifest_of(rule("A", "snapshots/001") + ", " + rule("C", "snapshots/003") + ", " + rule("B/../../x", "snapshots/003")),
            "纯净基线路径不能包含 “..”：B/../../x"},
        {manifest_of(rule("A", "snapshots/001") + ", " + rule("B", "")), "纯净基线缺少缓存目录：B"},
        {manifest_of(rule("A", "snapshots/001") + ", " + rule(" ", "snapshots/001")), "纯净基线规则无效。"},
        {manifest_of(rule("A", "snapshots/001") + ", " + rule(mods().string(), "snapshots/001")),
            "纯净基线只能指向游戏目录或存档目录里的文件夹：" + mods().string()},
        {manifest_of(""), "纯净基线没有可恢复的目录规则。"},
    };
    for (auto const& c : cases) {
        write_manifest(c.manifest);
        // Taken after the manifest is written, so the comparison covers the restore alone.
        auto start = state();
        EXPECT_EQ(restore().error(), c.error);
        EXPECT_EQ(differences(start, state()), "") << c.error;
    }
    // Both the time field and the rules are lacking here. The damage is reported, with the name of
    // the field, before the empty rule list is looked at.
    write_manifest(R"({"version": 1, "gameId": "g1", "installDir": "", "rules": []})");
    auto broken = restore();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("纯净基线缓存损坏：")) << broken.error();
    EXPECT_NE(broken.error().find("createdUnix"), std::string::npos) << broken.error();
}

// Three rules, restored over a game changed since the baseline: a snapshot
// with a nested folder and a link, an empty rule, and a second snapshot.
class PureBaselineSweep : public PureBaseline {
protected:
    // The environment restore has sweeps of its own.
    PureBaselineSweep() { m_game.mods_dir.reset(); }

    // Runs before each round and builds everything from nothing, because the round before may have
    // stopped at any stage. It leaves a finished baseline and a game that differs from it in all
    // three rule folders.
    void prepare()
    {
        reset_dirs();
        write(game() / "A/a1.txt", "a1");
        write(game() / "A/sub/a2.txt", "a2");
        fs::create_directory_symlink(game() / "Other", game() / "A/link");
        write(game() / "Other/o.txt", "o");
        write(game() / "B/b.txt", "b");
        write(game() / "C/c.txt", "c");
        set_rules({{"", "A", ""}, {"", "B", "empty"}, {"", "C", ""}});
        auto made = establish();
        ASSERT_TRUE(made) << made.error();
        // The expected result is taken once, from the game as it was when the baseline was made.
        // B/b.txt is struck out because the rule for B restores an empty folder, not its former
        // content.
        if (m_new.empty()) {
            m_new = tree_contents(game());
            m_new.erase("B/b.txt");
        }
        fs::remove(game() / "A/a1.txt");
        write(game() / "A/sub/added.txt", "added");
        write(game() / "B/b2.txt", "b2");
        write(game() / "C/c.txt", "changed");
        m_old = tree_contents(game());
        m_baseline = tree_contents(baseline());
    }

    // After the next holder of the lock settled: every folder old, or (once the
    // swaps committed) every folder new; the baseline never changes.
    void check(std::string const& round)
    {
        auto plain = m_context;
        // The settle and the second restore use the plain file layer, so no failure meant for the
        // swept call can hit the recovery.
        plain.files = &platform::posix_file_layer();
        auto settled = settle_pure_baseline(plain, m_game.id);
        ASSERT_TRUE(settled) << round << ": " << settled.error();
        auto now = tree_contents(game());
        // Only the two complete states count. A tree with A restored and C still changed matches
        // neither map and fails.
        EXPECT_TRUE(now == m_old || now == m_new) << round << ":\n"
                                                  << describe_tree(now);
        EXPECT_EQ(tree_contents(baseline()), m_baseline) << round;
        EXPECT_EQ(store_leftovers(), std::vector<std::string> {}) << round;
        // Whichever state the settle chose, a further restore must succeed and end in the new one,
        // so nothing left behind may block it.
        auto again = restore_pure_baseline(plain, m_game);
        ASSERT_TRUE(again) << round << ": " << again.error();
        EXPECT_EQ(tree_contents(game()), m_new) << round;
    }

    std::map<std::string, std::string> m_old;
    std::map<std::string, std::string> m_new;
    std::map<std::string, std::string> m_baseline;
};

TEST_F(PureBaselineSweep, EveryFailedCallOfARestoreLeavesTheOldFolders)
{
    for (int error_number : {EIO, ENOSPC}) {
        Result<model::MessageResult> answer;
        int rounds = korvel::test::sweep_failures(m_layer, error_number,
            {[&] { prepare(); }, [&] { answer = restore(); },
                [&](int k, bool completed) {
                    auto round = "errno " + std::to_string(error_number) + " at call " + std::to_string(k);
                    // A restore that returns an error must have put the folders back by itself, so
                    // this is checked before check() settles anything. When a call failed but the
                    // restore still reports success, this is passed over, and check() decides
                    // whether the state is whole.
                    if (!completed && !answer) {
                        EXPECT_EQ(tree_contents(game()), m_old) << round << ": " << answer.error();
                    }
                    check(round);
                }});
        // Guards the sweep itself: if the restore no longer went through the swept layer, the
        // rounds would end early and the test would pass without testing anything.
        EXPECT_GT(rounds, 30);
        if (HasFailure())
            return;
    }
}

TEST_F(PureBaselineSweep, EveryCrashOfARestoreIsSettledByTheNextStart)
{
    // No answer is looked at, since a restore that is cut off gives none. The settle in check()
    // plays the next start, and it accepts the old or the new state, so the completed flag is not
    // needed.
    int rounds = korvel::test::sweep_crashes(m_layer,
        {[&] { prepare(); }, [&] { (void)restore(); }, [&](int k, bool) { check("crash at call " + std::to_string(k)); }});
    EXPECT_GT(rounds, 30);
}

class PureBaselineEstablishSweep : public PureBaseline {
protected:
    // Makes a first baseline and then changes the game, so the swept call replaces an existing
    // baseline rather than creating one. The relative link shows whether its target text is copied
    // unchanged.
    void prepare()
    {
        reset_dirs();
        write(game() / "A/a1.txt", "old a1");
        fs::create_directory_symlink("a1.txt", game() / "A/link");
        set_rules({{"", "A", ""}});
        ASSERT_TRUE(establish());
        m_old = tree_contents(baseline() / "snapshots/001");
        write(game() / "A/a1.txt", "new a1");
        write(game() / "A/sub/a2.txt", "new a2");
        m_game_start = tree_contents(game());
    }

    // A usable baseline after the settle: the old or the new one whole, nothing
    // else in the store, and a restore from it works.
    void check(std::string const& round, bool completed)
    {
        auto plain = m_context;
        plain.files = &platform::posix_file_layer();
        auto settled = settle_pure_baseline(plain, m_game.id);
        ASSERT_TRUE(settled) << round << ": " << settled.error();
        auto now = tree_contents(baseline() / "snapshots/001");
        // The game's folder is what a new snapshot would hold, so comparing with it tells which
        // baseline survived. This must come before the restore below, which may change that
        // folder.
        bool is_new = now == tree_contents(game() / "A");
        // A run without interruption must have put the new baseline in place; otherwise the old
        // one is just as good, but never a mixture.
        if (completed) {
            EXPECT_TRUE(is_new) << round;
        }
        EXPECT_TRUE(now == m_old || is_new) << round << ":\n"
                                            << describe_tree(now);
        EXPECT_EQ(manifest().rules.size(), 1u) << round;
        EXPECT_EQ(store_leftovers(), std::vector<std::string> {}) << round;
        // Establishing only reads the game, so a failure at any point must leave the game's
        // folders as they were.
        EXPECT_EQ(tree_contents(game()), m_game_start) << round;
        auto restored = restore_pure_baseline(plain, m_game);
        ASSERT_TRUE(restored) << round << ": " << restored.error();
        // The restored text has to match the snapshot found above, which shows that the surviving
        // manifest and snapshot work together.
        EXPECT_EQ(m_tree.read((game() / "A/a1.txt").string()), is_new ? "new a1" : "old a1") << round;
    }

    std::map<std::string, std::string> m_old;
    std::map<std::string, std::string> m_game_start;
};

TEST_F(PureBaselineEstablishSweep, EveryFailedCallLeavesAUsableBaseline)
{
    for (int error_number : {EIO, ENOSPC}) {
        int rounds = korvel::test::sweep_failures(m_layer, error_number,
            {[&] { prepare(); }, [&] { (void)establish(); },
                [&](int k, bool completed) { check("errno " + std::to_string(error_number) + " at call " + std::to_string(k), completed); }});
        EXPECT_GT(rounds, 15);
        // Stops after the first error number that fails, so the second sweep does not bury the
        // first report under repeats.
        if (HasFailure())
            return;
    }
}

TEST_F(PureBaselineEstablishSweep, EveryCrashLeavesAUsableBaseline)
{
    int rounds = korvel::test::sweep_crashes(m_layer,
        {[&] { prepare(); }, [&] { (void)establish(); },
            [&](int k, bool completed) { check("crash at call " + std::to_string(k), completed); }});
    EXPECT_GT(rounds, 15);
}

}
}
