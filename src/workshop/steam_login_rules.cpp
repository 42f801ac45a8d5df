/*
 * Turns SteamCMD's console output into a verdict on one sign-in run, without touching a process
 * itself. LoginOutputReader collects bytes into lines, notes what they show in m_seen and answers
 * each byte with the step the caller should take. After the process has ended, end_of_login_run
 * weighs those observations against how the run ended and picks success, failure, a code request
 * or a retry. The free functions hold the wording that both rely on.
 */
#include "workshop/steam_login_rules.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/process.h"
#include "workshop/steamcmd_run.h"

namespace korvel::workshop {

namespace {

constexpr char kCodeRejected[] = "验证码错误，请重新输入。";

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

template <typename... Parts>
bool has_any(std::string_view text, Parts... parts)
{
    return (has(text, parts) || ...);
}

}

// Matches only at the end of the text, so it works on a line still being received, and words that
// mention a code earlier in a line do not count.
std::optional<SteamGuardPrompt> detect_steam_guard_prompt(std::string_view text)
{
    auto const asked = trim_text(text);
    if (asked.ends_with("Steam Guard code:"))
        return SteamGuardPrompt {"email", false};
    if (asked.ends_with("Two-factor code:"))
        return SteamGuardPrompt {"mobile", false};
    return std::nullopt;
}

// Takes the text inside the brackets: "FAILED (Invalid Password)" gives "Invalid Password".
// Without a closing bracket, the rest of the line is the reason.
std::optional<std::string> sign_in_failure_reason(std::string_view line)
{
    for (std::string_view const marker : {"FAILED (", "ERROR ("}) {
        auto const at = line.find(marker);
        if (at == std::string_view::npos)
            continue;
        auto reason = line.substr(at + marker.size());
        reason = reason.substr(0, reason.find(')'));
        return trim_text(reason);
    }
    constexpr std::string_view failure = "Login Failure:";
    if (auto const at = line.find(failure); at != std::string_view::npos)
        return trim_text(line.substr(at + failure.size()));
    return std::nullopt;
}

// Tells a refusal that a code can cure from a real failure; none means the latter, and the reader
// then ends with an outcome.
std::optional<std::string> guard_mode_of_reason(std::string_view reason)
{
    auto const r = ascii_lower(reason);
    if (has_any(r, "need two-factor code", "two-factor"))
        return "mobile";
    if (has(r, "account logon denied"))
        return "email";
    return std::nullopt;
}

// Reasons are compared in lower case, so "Rate Limit Exceeded" gets the text about too many
// attempts. An unknown reason is quoted as SteamCMD wrote it.
std::string classify_steam_login_failure(std::string_view failure_line)
{
    auto const reason = sign_in_failure_reason(failure_line).value_or(trim_text(failure_line));
    auto const r = ascii_lower(reason);
    if (has(r, "invalid password"))
        return "Steam 账号或密码错误，请检查后重试。";
    if (has_any(r, "rate limit exceeded", "too many retries"))
        return "Steam 登录尝试过于频繁，请稍后（约 30 分钟）再试。";
    return fmt::format("Steam 登录失败：{}", reason);
}

bool is_sign_in_line(std::string_view line)
{
    return has_any(line, "Logging in user", "Logging in using username/password", "正在登录");
}

// Accepts a sign-in line that itself ends in OK, such as "Logging in user 'x'...OK", or the user
// info line, which counts only after an earlier sign-in line.
bool is_sign_in_success(std::string_view line, bool after_sign_in_line)
{
    auto const text = trim_text(line);
    if (is_sign_in_line(text) && (std::string_view(text).ends_with("...OK") || std::string_view(text).ends_with("...Logged in OK")))
        return true;
    return after_sign_in_line && has(text, "Waiting for user info...OK");
}

// The order of the checks is their priority: what SteamCMD said outright comes before anything
// inferred from a time-out, an update or the exit status. A success therefore wins even if the
// process was killed while quitting.
LoginRunOutcome end_of_login_run(LoginRunObservations const& seen, LoginRunRecord const& run)
{
    if (seen.success_seen)
        return LoginRunOutcome::success();
    // The prompt itself goes before the reason line; the latter decides when the run ended before
    // a prompt came.
    for (auto const& prompt : {seen.prompt, seen.guard_reason})
        if (prompt)
            return LoginRunOutcome::guard_needed(prompt->mode, prompt->code_rejected ? kCodeRejected : "");
    if (seen.failure_line)
        return LoginRunOutcome::failed(classify_steam_login_failure(*seen.failure_line));
    if (!run.code_passed && run.timed_out && seen.verification_announced)
        return LoginRunOutcome::guard_needed("mobile");
    if (seen.component_update_seen && !seen.meaningful_output)
        return LoginRunOutcome::retry("首次运行组件更新，需自动重试");
    // An unclear end is worth another run. Only the restart status goes on to the finer checks
    // below.
    if (!run.exit_code || *run.exit_code != platform::kRestartedSelfExitStatus)
        return LoginRunOutcome::retry("未收到登录成功或失败信号");
    if (!seen.meaningful_output)
        return LoginRunOutcome::retry("steamcmd 更新后重启异常（退出码 0xffffff9a），需自动重试");
    if (!run.code_passed && seen.verification_announced)
        return LoginRunOutcome::guard_needed("mobile");
    return LoginRunOutcome::failed(
        "Steam 登录未完成：已连接但没有返回明确结果，请检查网络或代理（建议全局/TUN 模式）后重试。");
}

LoginOutputReader::LoginOutputReader(std::string account, std::optional<std::string> code_mode)
    : m_account(std::move(account))
    , m_code_mode(std::move(code_mode))
{
}

// Works byte by byte because a prompt has no line end and would otherwise stay unseen while
// SteamCMD waits. Both '\r' and '\n' end a line, so "\r\n" adds an empty one, which take_line
// drops.
LoginReadStep LoginOutputReader::feed(char byte)
{
    if (m_outcome_read)
        return LoginReadStep::Go;
    if (byte == '\r' || byte == '\n')
        return take_line();
    m_pending += byte;
    // SteamCMD's console prompt has no line end and waits for a command.
    if (byte == '>' && m_pending.ends_with("Steam>"))
        return take_line();
    // Both prompts end in a colon, so the pending text needs checking only when one arrives.
    if (byte == ':')
        if (auto prompt = detect_steam_guard_prompt(utf8_lossy(m_pending)))
            return keep_prompt(std::move(*prompt));
    return LoginReadStep::Go;
}

std::vector<std::string> LoginOutputReader::take_stages()
{
    return std::exchange(m_stages, {});
}

bool LoginOutputReader::restarting() const
{
    return m_seen.component_update_seen && !m_seen.failure_line && !m_seen.success_seen;
}

// A run without a code has no mode, and an empty optional equals no string, so its prompt is not
// called rejected. A "mobile" prompt after an "email" code is a new question too.
LoginReadStep LoginOutputReader::keep_prompt(SteamGuardPrompt prompt)
{
    // The same question again right after its code was given: the code was wrong.
    prompt.code_rejected = m_code_mode == prompt.mode;
    m_seen.prompt = std::move(prompt);
    m_seen.meaningful_output = true;
    m_pending.clear();
    return LoginReadStep::Prompt;
}

LoginReadStep LoginOutputReader::take_line()
{
    auto const line = trim_text(utf8_lossy(m_pending));
    m_pending.clear();
    if (line.empty())
        return LoginReadStep::Go;
    auto const lower = ascii_lower(line);
    // Tested before the general update lines, so a line that matches both still gives Relaunch.
    if (has(lower, "update complete, launching") || (has(line, "更新完成") && has(line, "启动"))) {
        m_seen.component_update_seen = true;
        return LoginReadStep::Relaunch;
    }
    if (is_steamcmd_update_line(line)) {
        m_stages.emplace_back("首次运行正在初始化 SteamCMD（下载组件，请稍候）…");
        m_seen.component_update_seen = true;
        return LoginReadStep::Go;
    }
    if (auto prompt = detect_steam_guard_prompt(line))
        return keep_prompt(std::move(*prompt));
    bool const sign_in = is_sign_in_line(line);
    if (sign_in) {
        m_seen.meaningful_output = true;
        // Announced once per run, even if several sign-in lines come.
        if (!m_seen.verification_announced) {
            m_seen.verification_announced = true;
            m_stages.push_back(fmt::format("正在向 Steam 验证账号 {} …", m_account));
        }
    }
    // Tested before success and on sign-in lines as well, since one line can hold both parts:
    // "Logging in user 'x'...FAILED (Invalid Password)".
    if (auto reason = sign_in_failure_reason(line)) {
        m_seen.meaningful_output = true;
        // A code is asked for in the lines that follow: read on to the prompt.
        if (auto mode = guard_mode_of_reason(*reason)) {
            m_seen.guard_reason = SteamGuardPrompt {*mode, m_code_mode == *mode};
            return LoginReadStep::Answered;
        }
        m_seen.failure_line = line;
        m_outcome_read = true;
        return LoginReadStep::Outcome;
    }
    if (is_sign_in_success(line, m_seen.sign_in_line_seen)) {
        m_seen.success_seen = true;
        m_seen.meaningful_output = true;
        m_stages.emplace_back("登录成功，正在收尾…");
        m_outcome_read = true;
        return LoginReadStep::Outcome;
    }
    // Set after the success check, so that check sees only earlier sign-in lines.
    if (sign_in) {
        m_seen.sign_in_line_seen = true;
        return LoginReadStep::Go;
    }
    // Shows that SteamCMD got past its update, so end_of_login_run does not take the run for a
    // mere first-time update.
    if (has(lower, "waiting for license") || has(line, "许可"))
        m_seen.meaningful_output = true;
    return LoginReadStep::Go;
}

}
