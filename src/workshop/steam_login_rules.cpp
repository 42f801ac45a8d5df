#include "workshop/steam_login_rules.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/process.h"
#include "workshop/steamcmd_run.h"

namespace korvel::workshop {

namespace {

constexpr char kCodeRejected[] = "验证码错误，请重新输入";

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

template <typename... Parts>
bool has_any(std::string_view text, Parts... parts)
{
    return (has(text, parts) || ...);
}

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string without_white_space(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (!is_white(c))
            out += c;
    return out;
}

}

std::optional<SteamGuardPrompt> detect_steam_guard_prompt(std::string_view text)
{
    auto const t = ascii_lower(text);
    if (has_any(t, "code provided", "set_steam_guard_code", "[<steam guard code>]"))
        return std::nullopt;
    if (!has_any(t, "steam guard", "two-factor", "two factor", "twofactor", "authenticator", "check your email",
            "not been authenticated", "need two-factor")
        && !has_any(text, "令牌", "验证码", "双重验证"))
        return std::nullopt;
    SteamGuardPrompt prompt;
    prompt.code_rejected = has_any(t, "invalid", "incorrect", "mismatch") || has_any(text, "错误", "不正确", "不匹配");
    prompt.mode = has_any(t, "email", "e-mail", "mail") || has_any(text, "邮件", "邮箱") ? "email" : "mobile";
    return prompt;
}

std::string classify_steam_login_failure(std::string_view failure_line)
{
    auto const l = ascii_lower(failure_line);
    auto const c = without_white_space(l);
    if (has(c, "ratelimit"))
        return "Steam 登录尝试过于频繁，已被临时限制，请等待几分钟后再试。";
    if (has(c, "invalidpassword"))
        return "账号名或密码错误。注意这里要填 Steam 账号名（不是昵称），请检查后重试。";
    if (has(c, "logondenied"))
        return "Steam 拒绝了本次登录（账号可能被限制或锁定），请稍后通过 Steam 客户端确认账号状态。";
    if (has(c, "twofactor") || (has(l, "guard") && has(l, "code")))
        return "Steam Guard 验证码多次错误，登录已取消，请重新发起。";
    if (has_any(c, "noconnection", "timeout") || has(l, "could not connect"))
        return "无法连接 Steam 登录服务器，请检查网络或代理后重试。";
    auto detail = std::string(failure_line);
    if (auto const at = find_error_marker(l))
        detail = trim_text(failure_line.substr(*at));
    return fmt::format("Steam 登录失败：{}", detail);
}

LoginRunOutcome end_of_login_run(LoginRunObservations const& seen, LoginRunRecord const& run)
{
    if (seen.success_seen)
        return LoginRunOutcome::success();
    if (seen.prompt)
        return LoginRunOutcome::guard_needed(seen.prompt->mode, seen.prompt->code_rejected ? kCodeRejected : "");
    if (seen.failure_line) {
        auto const lower = ascii_lower(*seen.failure_line);
        if (!run.code_passed && seen.verification_announced && has_any(lower, "timeout", "time out"))
            return LoginRunOutcome::guard_needed("mobile");
        return LoginRunOutcome::failed(classify_steam_login_failure(*seen.failure_line));
    }
    if (!run.code_passed && run.timed_out && seen.verification_announced)
        return LoginRunOutcome::guard_needed("mobile");
    if (seen.component_update_seen && !seen.meaningful_output)
        return LoginRunOutcome::retry("首次运行组件更新，需自动重试");
    if (!run.exit_code || *run.exit_code != platform::kRestartedSelfExitStatus)
        return LoginRunOutcome::retry("未收到登录成功或失败信号");
    if (!seen.meaningful_output)
        return LoginRunOutcome::retry("steamcmd 更新后重启异常（退出码 0xffffff9a），需自动重试");
    if (!run.code_passed && seen.verification_announced)
        return LoginRunOutcome::guard_needed("mobile");
    return LoginRunOutcome::failed(
        "Steam 登录未完成：已连接但没有返回明确结果，请检查网络或代理（建议全局/TUN 模式）后重试。");
}

LoginOutputReader::LoginOutputReader(std::string account, bool code_passed)
    : m_account(std::move(account))
    , m_code_passed(code_passed)
{
}

LoginReadStep LoginOutputReader::feed(char byte)
{
    if (byte == '\r' || byte == '\n')
        return take_line();
    m_pending += byte;
    if (!m_code_passed)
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

LoginReadStep LoginOutputReader::keep_prompt(SteamGuardPrompt prompt)
{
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
    if (has_any(lower, "error (", "login failure", "failed logon", "failed login")) {
        m_seen.failure_line = line;
        m_seen.meaningful_output = true;
        return LoginReadStep::Go;
    }
    if (has_any(lower, "logging in using username/password", "logging in user") || has(line, "正在登录")) {
        m_seen.meaningful_output = true;
        if (!m_seen.verification_announced) {
            m_seen.verification_announced = true;
            m_stages.push_back(fmt::format("正在向 Steam 验证账号 {} …", m_account));
        }
        return LoginReadStep::Go;
    }
    if (has(lower, "waiting for license") || has(line, "许可")) {
        m_seen.meaningful_output = true;
        return LoginReadStep::Go;
    }
    if (has_any(lower, "login ok", "login complete")) {
        m_seen.success_seen = true;
        m_seen.meaningful_output = true;
        m_stages.emplace_back("登录成功，正在收尾…");
        return LoginReadStep::Answered;
    }
    return LoginReadStep::Go;
}

}
