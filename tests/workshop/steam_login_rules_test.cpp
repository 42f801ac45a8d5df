/*
 * Checks the rules that turn the text printed by a steamcmd sign-in into a verdict: success,
 * failure, retry, or a request for a Steam Guard code. The first tests call the line rules
 * directly with single lines of text. The run table then hands finished observations and a process
 * record to `end_of_login_run`. The last tests push raw output byte by byte through a
 * `LoginOutputReader`, which builds those observations itself and tells the caller when to stop.
 * Expected user messages are compared in full, so rewording one in the rules breaks the tests
 * here.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "workshop/steam_login_rules.h"

namespace korvel::workshop {
namespace {

using Kind = LoginRunOutcome::Kind;

TEST(SteamGuardPrompt, OnlyAPromptWordEndingTheTextAsks)
{
    struct Case {
        std::string_view text;
        std::optional<SteamGuardPrompt> prompt;
    };
    // The second member says a sent code was refused. Text alone cannot show that, so it is false
    // in both expected values; the reader tests cover the true case.
    SteamGuardPrompt const mobile {"mobile", false};
    SteamGuardPrompt const mail {"email", false};
    // A match needs the prompt word at the end of the text. A trailing space or a log prefix such
    // as `arma3  | ` does not prevent it, but text after the colon does, as in `Two-factor
    // code:FAILED (...)`.
    Case const cases[] = {
        {"Steam Guard code:", mail},
        {"Two-factor code:", mobile},
        {"Steam Guard code: ", mail},
        {"arma3  | Two-factor code:", mobile},
        // The lines of the block before the prompt decide nothing by themselves.
        {"This computer has not been authenticated for your account using Steam Guard.", std::nullopt},
        {"Please check your email for the message from Steam, and enter the Steam Guard", std::nullopt},
        {"Enter the current code from your Steam Guard Mobile Authenticator app", std::nullopt},
        {"You can also enter this code at any time using 'set_steam_guard_code'", std::nullopt},
        {"Steam Guard code provided.", std::nullopt},
        {"Two-factor code:FAILED (Account logon denied, need two-factor code)", std::nullopt},
        {"Logging in user 'bob' to Steam Public...", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(detect_steam_guard_prompt(c.text), c.prompt) << c.text;
}

TEST(SteamLoginFailure, TheReasonThatEndsTheSignInLineGivesTheText)
{
    struct Case {
        std::string_view line;
        // Empty when the sign-in line carries no reason yet; the message then quotes the whole
        // line instead.
        std::optional<std::string> reason;
        std::string_view text;
    };
    constexpr char wrong[] = "Steam 账号或密码错误，请检查后重试。";
    constexpr char limited[] = "Steam 登录尝试过于频繁，请稍后（约 30 分钟）再试。";
    // The reason may stand in parentheses after FAILED or ERROR, or follow `Login Failure:`, where
    // the trailing space is dropped. Two different reasons share the rate limit text, and an
    // unlisted one such as `No Connection` is appended unchanged to the generic message.
    Case const cases[] = {
        {"Logging in user 'bob' to Steam Public...FAILED (Invalid Password)", "Invalid Password", wrong},
        {"Logging in user 'bob' [U:1:0] to Steam Public...ERROR (Invalid Password)", "Invalid Password", wrong},
        {"arma3  | Logging in user 'bob' to Steam Public...FAILED (Invalid Password)", "Invalid Password", wrong},
        {"Logging in user 'bob' to Steam Public...FAILED (Rate Limit Exceeded)", "Rate Limit Exceeded", limited},
        {"Logging in user 'bob' to Steam Public...FAILED (Too many retries)", "Too many retries", limited},
        {"Logging in user 'bob' to Steam Public...FAILED (No Connection)", "No Connection", "Steam 登录失败：No Connection"},
        {"Logging in user 'bob' to Steam Public...Login Failure: Account Disabled ", "Account Disabled",
            "Steam 登录失败：Account Disabled"},
        {"Logging in user 'bob' to Steam Public...", std::nullopt, "Steam 登录失败：Logging in user 'bob' to Steam Public..."},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(sign_in_failure_reason(c.line), c.reason) << c.line;
        EXPECT_EQ(classify_steam_login_failure(c.line), c.text) << c.line;
    }
    EXPECT_EQ(guard_mode_of_reason("Account Logon Denied"), "email");
    // Apart from letter case, this reason begins with the whole of the email one above, so a loose
    // match on that shorter text would pick the wrong kind of code.
    EXPECT_EQ(guard_mode_of_reason("Account logon denied, need two-factor code"), "mobile");
    EXPECT_EQ(guard_mode_of_reason("Invalid Password"), std::nullopt);
}

TEST(SteamLoginSuccess, BothEndingsAndTheUserInfoAfterASignInLine)
{
    EXPECT_TRUE(is_sign_in_success("Logging in user 'bob' to Steam Public...OK", false));
    EXPECT_TRUE(is_sign_in_success("Logging in user 'bob' [U:1:0] to Steam Public...Logged in OK", false));
    EXPECT_TRUE(is_sign_in_success("arma3  | Logging in user 'bob' to Steam Public...OK", false));
    // The flag tells the rule that a sign-in line came earlier. The user info line counts as
    // success only with it, which is why the same text fails on the next line.
    EXPECT_TRUE(is_sign_in_success("Waiting for user info...OK", true));
    EXPECT_FALSE(is_sign_in_success("Waiting for user info...OK", false));
    EXPECT_FALSE(is_sign_in_success("Waiting for client config...OK", true));
    EXPECT_FALSE(is_sign_in_success("Logging in user 'bob' to Steam Public...", false));
    // Ending in OK is not enough, even after a sign-in line: the text before it must also be one
    // of the known forms.
    EXPECT_FALSE(is_sign_in_success("Login OK", true));
}

TEST(SteamLoginRun, EndOfRunTable)
{
    constexpr int restarted = platform::kRestartedSelfExitStatus;
    // Applies a change to default observations, so each row names only the fields that matter to
    // it.
    auto seen = [](auto change) {
        LoginRunObservations o;
        change(o);
        return o;
    };
    // Shared by four rows that differ only in the run record, which shows that the record alone
    // moves the outcome between a code request, a retry and a failure.
    auto const announced = seen([](auto& o) {
        o.verification_announced = true;
        o.meaningful_output = true;
    });
    auto const no_result = "Steam 登录未完成：已连接但没有返回明确结果，请检查网络或代理（建议全局/TUN 模式）后重试。";
    struct Case {
        char const* what;
        LoginRunObservations seen;
        // In order: whether this run was given a code, whether it was killed at the time limit,
        // and its exit status, which is empty when waiting for the process failed.
        LoginRunRecord run;
        LoginRunOutcome outcome;
    };
    // The restart status shows how much the observations matter. With only a component update, or
    // nothing meaningful, the run is retried. After the announcement it asks for a mobile code,
    // unless one was already given, in which case it fails. Meaningful output without an
    // announcement fails too.
    Case const cases[] = {
        {"success", seen([](auto& o) { o.success_seen = true; }), {}, LoginRunOutcome::success()},
        {"prompt", seen([](auto& o) { o.prompt = SteamGuardPrompt {"email", false}; }), {},
            LoginRunOutcome::guard_needed("email")},
        {"rejected code", seen([](auto& o) { o.prompt = SteamGuardPrompt {"mobile", true}; }), {true, false, 0},
            LoginRunOutcome::guard_needed("mobile", "验证码错误，请重新输入。")},
        {"a reason that asks for a code", seen([](auto& o) { o.guard_reason = SteamGuardPrompt {"email", false}; }),
            {}, LoginRunOutcome::guard_needed("email")},
        {"a failure line after the announcement",
            seen([](auto& o) {
                // Set together with the failure line to prove that an explicit failure outranks
                // the announcement, which by itself could lead to a mobile code request.
                o.verification_announced = true;
                o.failure_line = "Logging in user 'bob' to Steam Public...FAILED (Timeout)";
            }),
            {false, false, 0}, LoginRunOutcome::failed("Steam 登录失败：Timeout")},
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
    // Ties the status to the code quoted in the retry message: an exit status keeps only the low
    // byte, so 0xFFFFFF9A arrives as 0x9A, which is 154.
    EXPECT_EQ(restarted, static_cast<int>(0xFFFFFF9Au & 0xFFu));
}

struct Fed {
    LoginReadStep last = LoginReadStep::Go;
    std::size_t at = 0; // bytes taken before the reading stopped
};

// Takes the reader by reference so that the caller can inspect its observations and stages
// afterwards. Empty output leaves the result at Go and 0.
Fed feed_all(LoginOutputReader& reader, std::string_view output)
{
    Fed fed;
    for (char c : output) {
        // Counted before the byte is fed, so the total includes the byte that caused the stop.
        ++fed.at;
        auto const step = reader.feed(c);
        fed.last = step;
        // Go and Answered both mean keep reading; any other step ends the loop and leaves the rest
        // of the output unfed.
        if (step != LoginReadStep::Go && step != LoginReadStep::Answered)
            break;
    }
    return fed;
}

TEST(SteamLoginOutput, ThePromptWordDecidesTheKindOfCodeNotTheFirstLinesOfItsBlock)
{
    std::string const mail = "Logging in user 'bob' to Steam Public...Login Failure: Account Logon Denied \n"
                             "\n"
                             "This computer has not been authenticated for your account using Steam Guard.\n"
                             "Please check your email for the message from Steam, and enter the Steam Guard\n"
                             " code from that message.\n"
                             "You can also enter this code at any time using 'set_steam_guard_code'\n"
                             " at the console.\n"
                             "Steam Guard code:";
    LoginOutputReader reader("bob", std::nullopt);
    auto fed = feed_all(reader, mail);
    EXPECT_EQ(fed.last, LoginReadStep::Prompt);
    // The prompt has no newline after it, so the reader must recognise it on the final colon
    // rather than wait for a complete line. Equality also proves that no earlier line of the block
    // stopped the reading.
    EXPECT_EQ(fed.at, mail.size());
    EXPECT_EQ(reader.seen().prompt, (SteamGuardPrompt {"email", false}));
    // The first line does end in a login failure, but `Account Logon Denied` is a request for an
    // emailed code, so it must not be kept as a failure.
    EXPECT_FALSE(reader.seen().failure_line);
    EXPECT_EQ(reader.take_stages(), std::vector<std::string> {"正在向 Steam 验证账号 bob …"});

    // The same prompt after a mailed code: the code was refused. A mobile one is a new question.
    std::string const again = "Steam Guard code provided.\nLogging in user 'bob' [U:1:123456789] to Steam Public...\n"
        + mail.substr(mail.find("\n"));
    // The second argument is the kind of code already supplied. A prompt of the same kind marks it
    // as refused; a different kind, as with `other_kind` below, does not.
    LoginOutputReader after_code("bob", "email");
    EXPECT_EQ(feed_all(after_code, again).last, LoginReadStep::Prompt);
    EXPECT_EQ(after_code.seen().prompt, (SteamGuardPrompt {"email", true}));
    LoginOutputReader other_kind("bob", "mobile");
    EXPECT_EQ(feed_all(other_kind, again).last, LoginReadStep::Prompt);
    EXPECT_EQ(other_kind.seen().prompt, (SteamGuardPrompt {"email", false}));

    LoginOutputReader mobile("bob", std::nullopt);
    EXPECT_EQ(feed_all(mobile, "Enter the current code from your Steam Guard Mobile Authenticator app\nTwo-factor code:").last,
        LoginReadStep::Prompt);
    EXPECT_EQ(mobile.seen().prompt, (SteamGuardPrompt {"mobile", false}));
}

TEST(SteamLoginOutput, TheFirstOutcomeLineEndsTheReading)
{
    LoginOutputReader reader("bob", std::nullopt);
    // Mixes a CRLF ending, blank lines and a line that adds no stage before the result. Reading
    // stops at the FAILED line, so the contradicting OK line never reaches the reader.
    auto fed = feed_all(reader,
        "[  0%] Downloading update (0 of 36,133 KB)...\r\n"
        "Waiting for license info...\n"
        "\n   \n"
        "Logging in user 'bob' to Steam Public...FAILED (Invalid Password)\n"
        "Logging in user 'bob' to Steam Public...OK\n");
    EXPECT_EQ(fed.last, LoginReadStep::Outcome);
    // The outcome is reported once: a further byte gives Go again instead of repeating it.
    EXPECT_EQ(reader.feed('x'), LoginReadStep::Go);
    EXPECT_EQ(reader.take_stages(),
        (std::vector<std::string> {"首次运行正在初始化 SteamCMD（下载组件，请稍候）…", "正在向 Steam 验证账号 bob …"}));
    auto const& seen = reader.seen();
    EXPECT_TRUE(seen.meaningful_output && seen.component_update_seen && !seen.success_seen);
    EXPECT_EQ(seen.failure_line, "Logging in user 'bob' to Steam Public...FAILED (Invalid Password)");
    // Joins both halves: observations gathered from raw text lead to the same message as the line
    // rule gives for `Invalid Password`.
    EXPECT_EQ(end_of_login_run(seen, {false, false, 0}), LoginRunOutcome::failed("Steam 账号或密码错误，请检查后重试。"));
    EXPECT_FALSE(reader.restarting());

    LoginOutputReader success("bob", std::nullopt);
    // Here the sign-in line ends without a result, so success has to come from the user info line
    // that follows it.
    std::string_view const ok = "Logging in user 'bob' [U:1:0] to Steam Public...\nWaiting for client config...OK\n"
                                "Waiting for user info...OK\n";
    EXPECT_EQ(feed_all(success, ok).last, LoginReadStep::Outcome);
    EXPECT_TRUE(success.seen().success_seen);
    EXPECT_EQ(success.take_stages(), (std::vector<std::string> {"正在向 Steam 验证账号 bob …", "登录成功，正在收尾…"}));
}

TEST(SteamLoginOutput, RelaunchBeforeAResultRestarts)
{
    LoginOutputReader early("bob", std::nullopt);
    // No sign-in result precedes this line, so the reader reports a relaunch rather than an
    // outcome and remembers it in `restarting()`.
    EXPECT_EQ(feed_all(early, "Update Complete, Launching Steamcmd...\n").last, LoginReadStep::Relaunch);
    EXPECT_TRUE(early.restarting());
}

}
}
