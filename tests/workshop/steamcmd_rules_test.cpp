/*
 * Fixes how SteamCMD's output is interpreted, from a single line up to the end of a run. A line is
 * sorted into a group, and the line reader turns it into log text and progress events while it
 * notes what it has seen in a RunObservations. The end rules then weigh those notes against the
 * run's record, such as its exit code and item folder, and give one outcome. Failure lines go
 * through a classifier that also takes the app ID and whether an account is in use. The tests feed
 * in text and plain records, so no process is started.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/process.h"
#include "workshop/steamcmd_run.h"

namespace korvel::workshop {
namespace {

using enum WorkshopFailureCode;
using Kind = SteamcmdRunOutcome::Kind;

// Closes the expected texts for anonymous downloads refused with Access Denied or Failure, where
// logging in may help. The subscription error has a text of its own without this ending.
constexpr char kHint[] = "（当前是匿名下载）请在工坊页面点「登录 Steam」，用拥有该游戏的账号重试。";

TEST(SteamcmdLines, GoToTheFirstGroupThatMatches)
{
    struct Case {
        std::string_view line;
        LineGroup group;
    };
    // Several lines fit more than one group, so the order of the groups decides. "Update complete,
    // launching" is a restart, while "Update complete" after a bracketed progress mark is a
    // self-update. A login line that ends in FAILED or ERROR is a login failure, although a plain
    // login line is a stage. Progress without byte counts is ignored, and so is the success line
    // in lower case.
    Case const cases[] = {
        {"Update complete, launching Steamcmd...", LineGroup::SelfRestart},
        {"更新完成，正在启动 SteamCMD", LineGroup::SelfRestart},
        {"[  0%] Downloading update (0 of 36,133 KB)...", LineGroup::SelfUpdate},
        {"[----] Update complete", LineGroup::SelfUpdate},
        {"正在验证安装…", LineGroup::SelfUpdate},
        {"FAILED LOGON (No Connection)", LineGroup::LoginFailure},
        {"Logging in user 'bob' to Steam Public...FAILED (Login Failure)", LineGroup::LoginFailure},
        {"ERROR (Missing Password)", LineGroup::LoginFailure},
        {"Logging in user 'bob' to Steam Public...FAILED (Invalid Password)", LineGroup::LoginFailure},
        {"arma3  | Logging in user 'bob' [U:1:0] to Steam Public...ERROR (Invalid Password)", LineGroup::LoginFailure},
        {"Loading Steam API...OK", LineGroup::Stage},
        {"Connecting anonymously to Steam Public...OK", LineGroup::Stage},
        {"Waiting for user info...OK", LineGroup::Stage},
        {"Downloading item 123 ...", LineGroup::Stage},
        {"正在下载物品 123", LineGroup::Stage},
        {"Update state (0x61) downloading, progress: 12.34 (1234 / 10000)", LineGroup::ByteProgress},
        {"Update state (0x61) downloading, progress: 50.00", LineGroup::Ignored},
        {"Success. Downloaded item 123 to \"/x\" (10 bytes)", LineGroup::Success},
        {"ERROR! Download item 123 failed (Access Denied).", LineGroup::DownloadFailure},
        {"ERROR! Timeout downloading item 2840824991", LineGroup::DownloadFailure},
        {"Redirecting stderr to '/x/logs/stderr.txt'", LineGroup::Ignored},
        {"success. downloaded item 1", LineGroup::Ignored},
    };
    for (auto const& c : cases)
        EXPECT_EQ(line_group(c.line), c.group) << c.line;
    // The result is an offset into the line: in "a error (x" the marker starts at 2, after the
    // letter and the blank. The upper-case form in the next check is not found.
    EXPECT_EQ(find_error_marker("a error (x"), 2u);
    EXPECT_FALSE(find_error_marker("ERROR (x"));
}

TEST(SteamcmdLines, ByteProgressNeedsThePercentAndBothCounts)
{
    // Commas inside the counts are dropped, so "1,024" reads as 1024, and blanks within the
    // brackets or text after them do no harm.
    EXPECT_EQ(parse_byte_progress("state, progress: 12.34 (1234 / 10000)"), (ByteProgress {12.34, 1234, 10000}));
    EXPECT_EQ(parse_byte_progress("progress: 7 ( 1,024 / 2,048 ) x"), (ByteProgress {7, 1024, 2048}));
    // One flaw is enough to reject the whole line: a missing count, an unclosed bracket, a percent
    // with two dots, or a count too large for 64 bits. No partly filled result is returned.
    for (auto line : {"progress: 50.00", "progress: 50.00 (12)", "progress: 50.00 (12 / )", "progress: x (1 / 2)",
             "progress: 1.2.3 (1 / 2)", "progress: 5 (99999999999999999999 / 1)", "progress: 5 (1 / 2"})
        EXPECT_FALSE(parse_byte_progress(line)) << line;
}

TEST(SteamcmdLines, ByteProgressIsSentOncePerWholePercent)
{
    // The same observations must be passed for every line of a run, because the reader remembers
    // there which whole percent it last sent. Here 12.34 is sent, 12.90 is still percent 12 and
    // stays silent, and 13.01 is sent again.
    RunObservations seen;
    std::optional<std::string> const anonymous;
    auto events = [&](std::string_view line) { return read_output_line(seen, line, anonymous, "ws-1").events; };

    auto first = events("Update state (0x61) downloading, progress: 12.34 (1234 / 10000)");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (WorkshopDownloadProgress {"ws-1", 12.34, 1234, 10000, "正在通过 Steam CDN 下载…", "Update state (0x61) downloading, progress: 12.34 (1234 / 10000)"}));
    EXPECT_TRUE(events("progress: 12.90 (1290 / 10000)").empty());
    EXPECT_EQ(events("progress: 13.01 (1301 / 10000)").size(), 1u);
    EXPECT_TRUE(seen.recognised);

    // Incomplete progress lines must also leave the recognised flag unset. The end rules read that
    // flag to tell a run that did something from one that merely restarted itself.
    RunObservations bare;
    EXPECT_TRUE(read_output_line(bare, "progress: 50.00", anonymous, "ws-1").events.empty());
    EXPECT_TRUE(read_output_line(bare, "progress: 50.00 (5 / )", anonymous, "ws-1").events.empty());
    EXPECT_FALSE(bare.recognised);
}

TEST(SteamcmdLines, StagesAreLoggedAndAnnounced)
{
    std::optional<std::string> const bob = "bob";
    std::optional<std::string> const anonymous;
    RunObservations seen;
    // Loading the API is written to the log, but it has no announcement for the user.
    auto api = read_output_line(seen, "Loading Steam API...OK", anonymous, "t");
    EXPECT_EQ(api.log, std::vector<std::string> {"[阶段] Loading Steam API...OK"});
    EXPECT_TRUE(api.events.empty());
    auto anon = read_output_line(seen, "Connecting anonymously to Steam Public...OK", anonymous, "t");
    ASSERT_EQ(anon.events.size(), 1u);
    EXPECT_EQ(anon.events[0], stage_progress("t", "正在匿名连接 Steam 服务器…"));
    // Without an account there is no name to announce, so the login line yields no event.
    EXPECT_TRUE(read_output_line(seen, "Logging in user 'x'", anonymous, "t").events.empty());
    auto named = read_output_line(seen, "Logging in user 'bob'", bob, "t");
    ASSERT_EQ(named.events.size(), 1u);
    EXPECT_EQ(named.events[0].stage, "正在使用 Steam 账号 bob 登录…");
    auto update = read_output_line(seen, "[ 10%] Downloading update", anonymous, "t");
    EXPECT_EQ(update.log, std::vector<std::string> {"[组件更新] [ 10%] Downloading update"});
    // Unlike the index operator, at() throws on an empty list, so a missing event fails the test
    // instead of reading past the end.
    EXPECT_EQ(update.events.at(0).stage, "首次运行正在初始化 SteamCMD（下载组件，请稍候）…");
    EXPECT_TRUE(read_output_line(seen, "some other line", anonymous, "t").log.empty());
}

TEST(SteamcmdFailures, AreClassifiedByTheFirstRuleThatApplies)
{
    struct Case {
        std::string_view line;
        bool account;
        WorkshopFailureCode code;
        std::string message;
    };
    // An unrecognised failure quotes the whole line after this prefix, so the user still sees what
    // SteamCMD printed.
    std::string const other_prefix = "SteamCMD 返回了未识别的失败：";
    std::string const kNetworkText = "连接 Steam 失败（网络或超时），请检查网络后重试。";
    // Lines are repeated with and without an account where that changes the answer. "Failure"
    // means the account lacks permission in the first case and that an account is needed in the
    // second. Network trouble during a download gives the same code either way, but a failed logon
    // with an account is reported as an expired session even when the reason is No Connection. The
    // reason is read from inside the brackets, so words glued on after them do not count.
    Case const cases[] = {
        {"ERROR (No subscription)", true, NoPermission,
            "当前登录的 Steam 账号未拥有该游戏（AppID 42），工坊拒绝下载。请换用已购买/领取该游戏的账号。"},
        {"ERROR (No subscription)", false, NeedSteamAccount,
            "该游戏不允许匿名下载工坊物品（AppID 42）：需要登录拥有此游戏的 Steam 账号。"},
        {"FAILED LOGON (Missing Password)", true, SessionExpired, "Steam 登录状态已失效，请重新点「登录 Steam」后再试。"},
        {"FAILED LOGON (Missing Password)", false, Other, other_prefix + "FAILED LOGON (Missing Password)"},
        {"ERROR (Invalid Password)", true, SessionExpired, "Steam 登录状态已失效，请重新点「登录 Steam」后再试。"},
        {"Logging in user 'bob' to Steam Public...FAILED (Invalid Password)", true, SessionExpired,
            "Steam 登录状态已失效，请重新点「登录 Steam」后再试。"},
        {"ERROR! Download item 9 failed (Access Denied).", false, NeedSteamAccount,
            std::string("Steam 拒绝了匿名下载（Access Denied，AppID 42）：该游戏需要登录账号才能下载工坊物品。") + kHint},
        {"ERROR! Download item 9 failed (Access Denied).", true, NoPermission,
            "Steam 拒绝访问该工坊物品（AppID 42）：当前账号没有权限，或该物品已被作者设为私有/仅限好友。"},
        {"ERROR! Download item 9 failed (No match).", true, Other,
            "Steam 找不到该工坊物品对应的内容（No match，AppID 42）：该物品可能已被作者删除或下架。"},
        {"ERROR! Download item 9 failed (Failure).", true, NoPermission,
            "Steam 拒绝下载该物品（AppID 42）：当前账号未拥有该游戏，或该物品已被删除 / 隐藏。"},
        {"ERROR! Download item 9 failed (Failure).", false, NeedSteamAccount,
            std::string("Steam 拒绝匿名下载该工坊物品（AppID 42）：这类游戏需要登录拥有该游戏的账号。") + kHint},
        // The network's failures as SteamCMD prints them, with or without an
        // account, never the road to an account.
        {"ERROR! Download item 1439605692 failed (No Connection).", false, Network, kNetworkText},
        {"ERROR! Download item 443789495 failed (Timeout).", true, Network, kNetworkText},
        {"ERROR! Download item 443789495 failed (Timeout).", false, Network, kNetworkText},
        {"ERROR! Timeout downloading item 2840824991Steam>", true, Network, kNetworkText},
        // What is glued after the closing ")." is not part of the reason.
        {"ERROR! Download item 366425329 failed (Failure).Steam>", false, NeedSteamAccount,
            std::string("Steam 拒绝匿名下载该工坊物品（AppID 42）：这类游戏需要登录拥有该游戏的账号。") + kHint},
        {"ERROR! Download item 366425329 failed (Failure).Access Denied No match", true, NoPermission,
            "Steam 拒绝下载该物品（AppID 42）：当前账号未拥有该游戏，或该物品已被删除 / 隐藏。"},
        {"FAILED LOGON (No Connection)", false, Network,
            "连接 Steam 服务器失败或超时：请检查网络；若使用代理/加速器，请确认它已接管 SteamCMD 的流量（需要全局 / TUN 模式）。"},
        {"FAILED LOGON (No Connection)", true, SessionExpired, "Steam 登录状态已失效，请重新点「登录 Steam」后再试。"},
        {"ERROR (Incompatible Path)", false, SteamcmdComponent,
            "SteamCMD 工作目录含非 ASCII 字符导致它无法启动，请把模组存储根目录改成纯英文路径后重试。"},
        {"error (something new)", false, Other, other_prefix + "error (something new)"},
    };
    for (auto const& c : cases) {
        // The 42 is the app ID that the expected messages repeat.
        auto failure = classify_steamcmd_failure(c.line, c.account, 42);
        EXPECT_EQ(failure.code, c.code) << c.line << " account=" << c.account;
        EXPECT_EQ(failure.message, c.message) << c.line << " account=" << c.account;
    }
}

TEST(SteamcmdRunEnd, FollowsTheEndRules)
{
    // The starting point is a run that exited with code 0 and has no item folder. A case changes
    // just the fields it is about, so its difference from this record is the condition under test.
    RunRecord base;
    base.item_dir = "/t/steamapps/workshop/content/1/2";
    base.exit_code = 0;
    base.app_id = 1;
    // Works on a copy, so changes made for one case do not leak into the next.
    auto with = [&](auto change) {
        RunRecord run = base;
        change(run);
        return run;
    };
    RunObservations nothing;
    RunObservations success;
    success.success_seen = success.recognised = true;
    RunObservations failure;
    failure.failure_line = "ERROR! Download item 2 failed (No match).";
    failure.recognised = true;
    // Seeing a self-update does not set the recognised flag, so this differs from a run that
    // reached its stages.
    RunObservations update_only;
    update_only.self_update_seen = true;
    RunObservations stages;
    stages.recognised = true;
    RunObservations restarted;
    restarted.restart_seen = true;

    struct Case {
        char const* what;
        RunObservations seen;
        RunRecord run;
        SteamcmdRunOutcome outcome;
    };
    // This exit status has two readings. If no line was recognised, SteamCMD merely restarted
    // after updating itself and the run is worth repeating. If stages were seen, it did run but
    // gave no result, and that is reported as a network failure.
    auto const restart = platform::kRestartedSelfExitStatus;
    // Cancelling comes first, even with a success line and the folder present. A success line
    // needs the folder as well, or the run fails. Without that line, a folder written during this
    // run still counts as success, but one that merely exists does not, since it may be left from
    // an earlier download. A restart line outweighs the exit code, so 137 is not reported as an
    // abnormal exit.
    Case const cases[] = {
        {"cancel wins", success, with([](RunRecord& r) { r.cancelled = r.item_dir_exists = true; }),
            SteamcmdRunOutcome::cancelled()},
        {"success with folder", success, with([](RunRecord& r) { r.item_dir_exists = true; }),
            SteamcmdRunOutcome::succeeded(base.item_dir)},
        {"success without folder", success, base,
            SteamcmdRunOutcome::failed(Other, "steamcmd 报告成功但未找到物品目录：/t/steamapps/workshop/content/1/2")},
        {"folder written without success line", stages,
            with([](RunRecord& r) { r.item_dir_exists = r.item_dir_written = true; }),
            SteamcmdRunOutcome::succeeded(base.item_dir)},
        {"old folder without success line", stages, with([](RunRecord& r) { r.item_dir_exists = true; }),
            SteamcmdRunOutcome::inconclusive("进程异常退出（退出码 0）")},
        {"failure line", failure, base,
            SteamcmdRunOutcome::failed(Other,
                "Steam 找不到该工坊物品对应的内容（No match，AppID 1）：该物品可能已被作者删除或下架。")},
        {"self-update only", update_only, base, SteamcmdRunOutcome::inconclusive("首次运行组件更新，需自动重试")},
        {"no exit status", stages, with([](RunRecord& r) { r.exit_code.reset(); }),
            SteamcmdRunOutcome::inconclusive("未收到成功或失败信号")},
        {"restart code, nothing recognised", nothing, with([&](RunRecord& r) { r.exit_code = restart; }),
            SteamcmdRunOutcome::inconclusive("steamcmd 组件更新后重启，需自动重试")},
        {"restart code after stages", stages, with([&](RunRecord& r) { r.exit_code = restart; }),
            SteamcmdRunOutcome::failed(Network,
                "SteamCMD 已运行但没有返回明确的下载结果。请检查网络；若使用代理/加速器，请确认它接管了 SteamCMD 的流量"
                "（需要全局 / TUN 模式）。若日志（workshop.log）里出现 Access Denied / Failure，则是账号没有该游戏，请点「登录 Steam」。")},
        {"exit code 7", stages, with([](RunRecord& r) { r.exit_code = 7; }),
            SteamcmdRunOutcome::inconclusive("进程异常退出（退出码 7）")},
        {"restart line", restarted, with([](RunRecord& r) { r.exit_code = 137; }),
            SteamcmdRunOutcome::inconclusive("steamcmd 组件更新后重启，需自动重试")},
    };
    for (auto const& c : cases)
        EXPECT_EQ(end_of_run(c.seen, c.run), c.outcome) << c.what;
}

}
}
