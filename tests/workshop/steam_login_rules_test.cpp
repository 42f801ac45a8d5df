#include <gtest/gtest.h>

#include "platform/process.h"
#include "workshop/steam_login_rules.h"

namespace korvel::workshop {
namespace {

using Kind = LoginRunOutcome::Kind;

TEST(SteamGuardPrompt, WordsExclusionsRejectionAndMode)
{
    struct Case {
        std::string_view text;
        std::optional<SteamGuardPrompt> prompt;
    };
    SteamGuardPrompt const mobile {"mobile", false};
    SteamGuardPrompt const mail {"email", false};
    Case const cases[] = {
        {"Steam Guard code:", mobile},
        {"Please check your email for the message from Steam", mail},
        {"This computer has not been authenticated for your account using Steam Guard.", mobile},
        {"Enter the current code from your Steam Mobile Authenticator app", mobile},
        {"Two-factor code:", mobile},
        {"need two-factor code", mobile},
        {"TWOFACTOR", mobile},
        {"请输入 Steam 令牌", mobile},
        {"请输入邮箱里的验证码", mail},
        {"双重验证", mobile},
        {"Steam Guard code sent to your e-mail", mail},
        {"Two-factor code mismatch", SteamGuardPrompt {"mobile", true}},
        {"Invalid Steam Guard code (check your email)", SteamGuardPrompt {"email", true}},
        {"Incorrect authenticator code", SteamGuardPrompt {"mobile", true}},
        {"验证码错误", SteamGuardPrompt {"mobile", true}},
        {"令牌不正确", SteamGuardPrompt {"mobile", true}},
        {"验证码不匹配（邮件）", SteamGuardPrompt {"email", true}},
        // Echoes and help texts that name the code but do not ask for it.
        {"Steam Guard code provided", std::nullopt},
        {"use set_steam_guard_code to set the Steam Guard code", std::nullopt},
        {"login <username> [<password>] [<Steam guard code>]", std::nullopt},
        {"Logging in user 'bob' to Steam Public...", std::nullopt},
        {"Waiting for user info...OK", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(detect_steam_guard_prompt(c.text), c.prompt) << c.text;
}

TEST(SteamLoginFailure, FirstMatchingRowGivesTheText)
{
    struct Case {
        std::string_view line;
        std::string_view text;
    };
    Case const cases[] = {
        {"FAILED (Rate Limit Exceeded)", "Steam 登录尝试过于频繁，已被临时限制，请等待几分钟后再试。"},
        {"ERROR (Invalid Password)", "账号名或密码错误。注意这里要填 Steam 账号名（不是昵称），请检查后重试。"},
        {"FAILED login with result code Invalid Password and Rate Limit",
            "Steam 登录尝试过于频繁，已被临时限制，请等待几分钟后再试。"},
        {"FAILED (Logon Denied)", "Steam 拒绝了本次登录（账号可能被限制或锁定），请稍后通过 Steam 客户端确认账号状态。"},
        {"FAILED (Two Factor Code Mismatch)", "Steam Guard 验证码多次错误，登录已取消，请重新发起。"},
        {"ERROR (Account Logon Denied Need Guard Code)",
            "Steam 拒绝了本次登录（账号可能被限制或锁定），请稍后通过 Steam 客户端确认账号状态。"},
        {"Login Failure: bad Guard code", "Steam Guard 验证码多次错误，登录已取消，请重新发起。"},
        {"FAILED (No Connection)", "无法连接 Steam 登录服务器，请检查网络或代理后重试。"},
        {"ERROR (Time Out)", "无法连接 Steam 登录服务器，请检查网络或代理后重试。"},
        {"Could not connect to Steam", "无法连接 Steam 登录服务器，请检查网络或代理后重试。"},
        {"Logging in user 'bob'...FAILED ERROR (Service Unavailable)  ", "Steam 登录失败：ERROR (Service Unavailable)"},
        {"Login Failure: Account Disabled", "Steam 登录失败：Login Failure: Account Disabled"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify_steam_login_failure(c.line), c.text) << c.line;
}

TEST(SteamLoginRun, EndOfRunTable)
{
    constexpr int restarted = platform::kRestartedSelfExitStatus;
    auto seen = [](auto change) {
        LoginRunObservations o;
        change(o);
        return o;
    };
    auto const announced = seen([](auto& o) {
        o.verification_announced = true;
        o.meaningful_output = true;
    });
    auto const timeout_line = seen([](auto& o) {
        o.verification_announced = true;
        o.meaningful_output = true;
        o.failure_line = "FAILED (Timeout)";
    });
    auto const no_result = "Steam 登录未完成：已连接但没有返回明确结果，请检查网络或代理（建议全局/TUN 模式）后重试。";
    struct Case {
        char const* what;
        LoginRunObservations seen;
        LoginRunRecord run;
        LoginRunOutcome outcome;
    };
    Case const cases[] = {
        {"success over a failure line",
            seen([](auto& o) {
                o.success_seen = true;
                o.failure_line = "FAILED (Invalid Password)";
            }),
            {}, LoginRunOutcome::success()},
        {"prompt", seen([](auto& o) { o.prompt = SteamGuardPrompt {"email", false}; }), {},
            LoginRunOutcome::guard_needed("email")},
        {"rejected code", seen([](auto& o) { o.prompt = SteamGuardPrompt {"mobile", true}; }), {true, false, 0},
            LoginRunOutcome::guard_needed("mobile", "验证码错误，请重新输入")},
        {"time-out line after the announcement", timeout_line, {false, false, 0}, LoginRunOutcome::guard_needed("mobile")},
        {"time-out line with a code", timeout_line, {true, false, 0},
            LoginRunOutcome::failed("无法连接 Steam 登录服务器，请检查网络或代理后重试。")},
        {"time-out line before the announcement", seen([](auto& o) { o.failure_line = "error (TIME OUT)"; }), {},
            LoginRunOutcome::failed("无法连接 Steam 登录服务器，请检查网络或代理后重试。")},
        {"20-second kill after the announcement", announced, {false, true, 137}, LoginRunOutcome::guard_needed("mobile")},
        {"20-second kill before the announcement", seen([](auto& o) { o.meaningful_output = true; }),
            {false, true, 137}, LoginRunOutcome::retry("未收到登录成功或失败信号")},
        {"component update only", seen([](auto& o) { o.component_update_seen = true; }), {false, false, restarted},
            LoginRunOutcome::retry("首次运行组件更新，需自动重试")},
        {"silent exit 0", {}, {false, false, 0}, LoginRunOutcome::retry("未收到登录成功或失败信号")},
        {"wait failed", announced, {false, false, std::nullopt}, LoginRunOutcome::retry("未收到登录成功或失败信号")},
        {"restart code, nothing meaningful", {}, {false, false, restarted},
            LoginRunOutcome::retry("steamcmd 更新后重启异常（退出码 0xffffff9a），需自动重试")},
        {"restart code after the announcement", announced, {false, false, restarted},
            LoginRunOutcome::guard_needed("mobile")},
        {"restart code with a code", announced, {true, false, restarted}, LoginRunOutcome::failed(no_result)},
        {"restart code, not announced", seen([](auto& o) { o.meaningful_output = true; }), {false, false, restarted},
            LoginRunOutcome::failed(no_result)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(end_of_login_run(c.seen, c.run), c.outcome) << c.what;
    EXPECT_EQ(restarted, static_cast<int>(0xFFFFFF9Au & 0xFFu));
}

struct Fed {
    LoginReadStep last = LoginReadStep::Go;
    std::size_t at = 0; // bytes taken before the reading stopped
};

Fed feed_all(LoginOutputReader& reader, std::string_view output)
{
    Fed fed;
    for (char c : output) {
        ++fed.at;
        fed.last = reader.feed(c);
        if (fed.last == LoginReadStep::Prompt || fed.last == LoginReadStep::Relaunch)
            break;
    }
    return fed;
}

TEST(SteamLoginOutput, PromptWithoutLineEndIsSeenOnlyInRunsWithoutCode)
{
    std::string_view const output = "Logging in user 'bob' to Steam Public...\nPlease enter your Steam Guard mail code:";
    LoginOutputReader reader("bob", false);
    auto fed = feed_all(reader, output);
    EXPECT_EQ(fed.last, LoginReadStep::Prompt);
    EXPECT_EQ(fed.at, output.find("Guard") + 5);
    EXPECT_EQ(reader.seen().prompt, (SteamGuardPrompt {"mobile", false}));
    EXPECT_EQ(reader.take_stages(), std::vector<std::string> {"正在向 Steam 验证账号 bob …"});

    LoginOutputReader with_code("bob", true);
    EXPECT_EQ(feed_all(with_code, output).last, LoginReadStep::Go);
    EXPECT_FALSE(with_code.seen().prompt);
    EXPECT_EQ(feed_all(with_code, "\n").last, LoginReadStep::Prompt);
    EXPECT_EQ(with_code.seen().prompt, (SteamGuardPrompt {"email", false}));
}

TEST(SteamLoginOutput, LineRulesInOrder)
{
    LoginOutputReader reader("bob", true);
    auto fed = feed_all(reader,
        "[  0%] Downloading update (0 of 36,133 KB)...\r\n"
        "Logging in user 'bob' to Steam Public...\n"
        "正在登录\n"
        "ERROR (Invalid Password)\n"
        "Waiting for license info...\n"
        "\n   \n"
        "Logging in user 'bob' to Steam Public...OK\n"
        "Login OK\n");
    EXPECT_EQ(fed.last, LoginReadStep::Answered);
    EXPECT_EQ(reader.take_stages(),
        (std::vector<std::string> {"首次运行正在初始化 SteamCMD（下载组件，请稍候）…", "正在向 Steam 验证账号 bob …",
            "登录成功，正在收尾…"}));
    auto const& seen = reader.seen();
    EXPECT_TRUE(seen.success_seen && seen.meaningful_output && seen.component_update_seen);
    EXPECT_EQ(seen.failure_line, "ERROR (Invalid Password)");
    EXPECT_EQ(end_of_login_run(seen, {true, false, 0}).kind, Kind::Success);
    EXPECT_FALSE(reader.restarting());
}

TEST(SteamLoginOutput, RelaunchBeforeAResultRestarts)
{
    LoginOutputReader early("bob", false);
    EXPECT_EQ(feed_all(early, "Update Complete, Launching Steamcmd...\nLogin OK\n").last, LoginReadStep::Relaunch);
    EXPECT_TRUE(early.restarting());

    LoginOutputReader late("bob", false);
    EXPECT_EQ(feed_all(late, "ERROR (Rate Limit)\n更新完成，正在启动\n").last, LoginReadStep::Relaunch);
    EXPECT_FALSE(late.restarting());
}

}
}
