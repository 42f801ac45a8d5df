/*
 * Runs SteamCMD once to download one Workshop item and reduces what happened to a single verdict.
 * workshop_run_steamcmd takes a snapshot of the item folder, starts the process and cuts its
 * output into lines; read_output_line notes the facts of a line in the run's RunObservations and
 * returns the log entries and progress events for the caller to send. Once the process has ended,
 * end_of_run weighs those observations against the exit status and the state of the folder, and
 * classify_steamcmd_failure words a failure. The line rules overlap, so the order in which they
 * are tested is part of their meaning.
 */
#include "workshop/steamcmd_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/beneath.h"
#include "platform/plain_files.h"
#include "platform/process.h"
#include "platform/streamed_process.h"
#include "workshop/steam_login_rules.h"

namespace korvel::workshop {

namespace fs = std::filesystem;

namespace {

// Opens with a parenthesis because it is appended to a finished message, and only for runs without
// an account.
constexpr char kAnonymousHint[] = "（当前是匿名下载）请在工坊页面点「登录 Steam」，用拥有该游戏的账号重试。";
constexpr char kNoResultText[]
    = "SteamCMD 已运行但没有返回明确的下载结果。请检查网络；若使用代理/加速器，请确认它接管了 SteamCMD 的流量"
      "（需要全局 / TUN 模式）。若日志（workshop.log）里出现 Access Denied / Failure，则是账号没有该游戏，请点「登录 Steam」。";
// Shared by the two signs of a restart in end_of_run: the line that announces it and the exit
// status.
constexpr char kRestartedReason[] = "steamcmd 组件更新后重启，需自动重试";
constexpr std::string_view kConsolePrompt = "Steam>";
constexpr char kCdnStage[] = "正在通过 Steam CDN 下载…";

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// True when one of the parts occurs. The match is case-sensitive, so callers that want to ignore
// case pass lowered text and lower-case parts.
template <typename... Parts>
bool has_any(std::string_view text, Parts... parts)
{
    return (has(text, parts) || ...);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Expects lowered text. With blanks gone, one pattern covers both spellings of a reason: "failed
// (access denied)" and "failed (accessdenied)" both become "failed(accessdenied)".
std::string squeezed(std::string_view lower)
{
    std::string out;
    for (char c : lower)
        if (!is_blank(c))
            out += c;
    return out;
}

// Must be tested before is_steamcmd_update_line, which also matches "Update complete" and would
// take the restart for an ordinary update step.
bool is_self_restart(std::string_view line)
{
    return has(ascii_lower(line), "update complete, launching") || (has(line, "更新完成") && has(line, "启动"));
}

// "ERROR (Timeout)" matches here, but "ERROR! Download item 5 failed (Failure)" does not, because
// of its "!"; that one is left to is_download_failure. A sign-in line without a failure reason is
// left to the stage rule.
bool is_login_failure(std::string_view line)
{
    return has(ascii_lower(line), "error (")
        || has_any(line, "Login Failure", "FAILED LOGON", "Missing Password", "No subscription")
        || (is_sign_in_line(line) && sign_in_failure_reason(line));
}

// The capital letters matter: "ERROR! Timeout downloading item" has a small "d" and so stays a
// download failure, and "Success. Downloaded item" does not contain "Downloading item".
bool is_stage(std::string_view line)
{
    return has_any(line, "Loading Steam API", "Connecting anonymously", "正在匿名", "Logging in user", "正在登录", "Login OK",
        "Waiting for", "Downloading item", "正在下载物品");
}

bool is_success(std::string_view line)
{
    return has(line, "Success. Downloaded item");
}

bool is_download_failure(std::string_view line)
{
    return has_any(line, "ERROR! Download item", "failed (Failure)", "ERROR! Timeout downloading item");
}

// A download failure line up to its closing ")": SteamCMD often glues other
// output to the end of it, which is no part of the reason.
std::string_view without_glued_output(std::string_view line)
{
    auto const open = line.find("failed (");
    if (open == std::string_view::npos)
        return line;
    auto const close = line.find(')', open);
    // "ERROR! Download item 5 failed (Failure).Loading" is cut right after the ")". Without a
    // closing bracket the whole line is kept.
    return close == std::string_view::npos ? line : line.substr(0, close + 1);
}

// "ERROR! Download item N failed (No Connection)." and "(Timeout)", and
// "ERROR! Timeout downloading item N": the network failed, not the account.
bool is_network_download_failure(std::string_view line)
{
    if (has(line, "ERROR! Timeout downloading item"))
        return true;
    auto const open = line.find("failed (");
    if (open == std::string_view::npos || !has(line, "Download item"))
        return false;
    // 8 is the length of "failed (". When the closing bracket is missing, the next line keeps all
    // of the rest, so a cut-off "failed (Timeout" still matches.
    auto reason = line.substr(open + 8);
    reason = reason.substr(0, reason.find(')'));
    return reason == "No Connection" || reason == "Timeout";
}

// Drops what is not a digit, so "1,024 bytes" gives 1024. None without a digit or when the number
// does not fit 64 bits.
std::optional<std::uint64_t> digits_number(std::string_view piece)
{
    std::string digits;
    for (char c : trim_text(piece))
        if (c >= '0' && c <= '9')
            digits += c;
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Drops the fraction: 45.9 gives 45. Converting a double outside the range of the integer is
// undefined in C++, so the ends are caught first; 9.2e18 lies just below the signed 64-bit maximum
// of about 9.22e18.
std::int64_t whole_percent(double percent)
{
    if (std::isnan(percent))
        return 0;
    if (percent >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (percent <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(percent);
}

// What identifies an entry's content: a rewrite moves its change time even
// when the writer keeps the modification time.
using EntryMark = std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;

// Keyed by the path relative to the folder, so snapshots of two different folders can be compared.
// A missing folder gives an empty map, against which every later entry is new. An entry whose
// status cannot be read is left out, and an error while walking ends the walk with what was
// gathered.
std::map<std::string, EntryMark> snapshot_folder(fs::path const& folder)
{
    std::map<std::string, EntryMark> marks;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto status = platform::file_status(it->path());
        if (!status)
            continue;
        marks[it->path().lexically_relative(folder).string()]
            = {status->inode, status->changed.tv_sec, status->changed.tv_nsec, status->size};
    }
    return marks;
}

// symlink_status does not follow links, so a link to a folder does not count as one. A missing
// path gives false, not an error.
bool folder_exists(fs::path const& folder)
{
    std::error_code error;
    return fs::symlink_status(folder, error).type() == fs::file_type::directory;
}

}

bool is_steamcmd_update_line(std::string_view line)
{
    return has_any(line, "Downloading update", "Applying update", "Extracting package", "Installing update",
        "Update complete", "正在下载更新", "正在应用更新", "正在解压", "正在安装更新", "正在验证安装");
}

// Gives the offset in the text as passed. The search is for lower case only, so "ERROR (" is found
// just in lowered text.
std::optional<std::size_t> find_error_marker(std::string_view text)
{
    auto at = text.find("error (");
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

// "progress: 50.00 (512 / 1024)" gives 50 percent, 512 received and 1024 in total. A missing or
// malformed part gives none, never a half-filled result.
std::optional<ByteProgress> parse_byte_progress(std::string_view line)
{
    constexpr std::string_view marker = "progress: ";
    auto at = line.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const rest = line.substr(at + marker.size());
    std::size_t run = 0;
    // The run is measured by hand so that from_chars has to use up exactly these characters:
    // "45..6" stops after "45." and is refused, and signs and exponents stay out.
    while (run < rest.size() && ((rest[run] >= '0' && rest[run] <= '9') || rest[run] == '.'))
        ++run;
    ByteProgress progress;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + run, progress.percent);
    if (run == 0 || error != std::errc() || end != rest.data() + run)
        return std::nullopt;
    auto open = rest.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    auto close = rest.find(')', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    auto const inside = rest.substr(open + 1, close - open - 1);
    auto slash = inside.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto second = inside.substr(slash + 1);
    // Whatever follows a second slash is cut off. Otherwise digits_number would join its digits to
    // the total: "1024 / 7" would read as 10247.
    second = second.substr(0, second.find('/'));
    auto received = digits_number(inside.substr(0, slash));
    auto total = digits_number(second);
    if (!received || !total)
        return std::nullopt;
    progress.received = *received;
    progress.total = *total;
    return progress;
}

// Gives one label by the same rules and in the same order as read_output_line, without noting
// anything. A stage line stops here at Stage, while read_output_line goes on to look for progress
// or a result in it. A progress line whose numbers cannot be read falls through to the later
// rules.
LineGroup line_group(std::string_view line)
{
    if (is_self_restart(line))
        return LineGroup::SelfRestart;
    if (is_steamcmd_update_line(line))
        return LineGroup::SelfUpdate;
    if (is_login_failure(line))
        return LineGroup::LoginFailure;
    if (is_stage(line))
        return LineGroup::Stage;
    if (has(line, "progress: ") && parse_byte_progress(line))
        return LineGroup::ByteProgress;
    if (is_success(line))
        return LineGroup::Success;
    if (is_download_failure(line))
        return LineGroup::DownloadFailure;
    return LineGroup::Ignored;
}

SteamcmdFailure classify_steamcmd_failure(std::string_view failure_line, bool with_account, std::int64_t app_id)
{
    using enum WorkshopFailureCode;
    // Cut before the rules run, so that words of glued output cannot pick the wrong cause.
    auto const line = without_glued_output(failure_line);
    // Comes first because these lines also contain "download item" once lowered, and the rule for
    // that below would blame the account.
    if (is_network_download_failure(line))
        return {Network, "连接 Steam 失败（网络或超时），请检查网络后重试。"};
    auto const lower = ascii_lower(line);
    auto const tight = squeezed(lower);
    auto const denied_code = with_account ? NoPermission : NeedSteamAccount;
    auto const hint = with_account ? std::string() : std::string(kAnonymousHint);

    // Comes before the general download rule because this reason can stand in a "Download item"
    // line too, and it has a message of its own.
    if (has(tight, "nosubscription") || has(line, "No subscription")) {
        if (with_account)
            return {NoPermission,
                fmt::format("当前登录的 Steam 账号未拥有该游戏（AppID {}），工坊拒绝下载。请换用已购买/领取该游戏的账号。", app_id)};
        return {NeedSteamAccount,
            fmt::format("该游戏不允许匿名下载工坊物品（AppID {}）：需要登录拥有此游戏的 Steam 账号。", app_id)};
    }
    // Only a run with an account can have a session that expired. Without one, such a line goes on
    // to the rules below.
    if (with_account
        && (has_any(tight, "missingpassword", "invalidpassword") || has_any(lower, "login failure", "failed logon")))
        return {SessionExpired, "Steam 登录状态已失效，请重新点「登录 Steam」后再试。"};
    // Here the reason in the line decides: "ERROR! Download item 5 failed (Access Denied)" gives
    // NoPermission with an account, and NeedSteamAccount plus the sign-in hint without one. A
    // reason not named below is taken as a refusal.
    if (has_any(lower, "error! download item", "download item") || has_any(tight, "failed(failure", "failed(accessdenied")) {
        if (has(tight, "accessdenied")) {
            if (with_account)
                return {NoPermission,
                    fmt::format("Steam 拒绝访问该工坊物品（AppID {}）：当前账号没有权限，或该物品已被作者设为私有/仅限好友。", app_id)};
            return {NeedSteamAccount,
                fmt::format("Steam 拒绝了匿名下载（Access Denied，AppID {}）：该游戏需要登录账号才能下载工坊物品。", app_id) + hint};
        }
        // The same answer with or without an account, since signing in does not bring back missing
        // content.
        if (has(tight, "nomatch"))
            return {Other,
                fmt::format("Steam 找不到该工坊物品对应的内容（No match，AppID {}）：该物品可能已被作者删除或下架。", app_id)};
        if (with_account)
            return {denied_code,
                fmt::format("Steam 拒绝下载该物品（AppID {}）：当前账号未拥有该游戏，或该物品已被删除 / 隐藏。", app_id)};
        return {denied_code,
            fmt::format("Steam 拒绝匿名下载该工坊物品（AppID {}）：这类游戏需要登录拥有该游戏的账号。", app_id) + hint};
    }
    if (has_any(tight, "timeout", "noconnection", "couldnotconnect", "connectionreset", "failedtoconnect"))
        return {Network,
            "连接 Steam 服务器失败或超时：请检查网络；若使用代理/加速器，请确认它已接管 SteamCMD 的流量（需要全局 / TUN 模式）。"};
    if (has_any(tight, "incompatiblepath", "unabletoaccesssteamfiles"))
        return {SteamcmdComponent, "SteamCMD 工作目录含非 ASCII 字符导致它无法启动，请把模组存储根目录改成纯英文路径后重试。"};
    // Quotes the shortened line, so glued output does not reach the message.
    return {Other, fmt::format("SteamCMD 返回了未识别的失败：{}", line)};
}

// Changes nothing but `seen`; logging and events are returned for the caller to carry out.
// Restart, update and sign-in failure lines return early, so they cannot also count as a stage or
// a result.
LineEffects read_output_line(RunObservations& seen, std::string_view line, std::optional<std::string> const& account,
    std::string const& task_id)
{
    LineEffects effects;
    auto log = [&](std::string_view label) { effects.log.push_back(fmt::format("[{}] {}", label, line)); };
    auto stage = [&](std::string text) { effects.events.push_back(stage_progress(task_id, std::move(text))); };

    if (is_self_restart(line)) {
        log("重启自身");
        seen.restart_seen = true;
        return effects;
    }
    if (is_steamcmd_update_line(line)) {
        // `recognised` is left alone on purpose: end_of_run retries a run that showed an update
        // and nothing it recognised.
        seen.self_update_seen = true;
        stage("首次运行正在初始化 SteamCMD（下载组件，请稍候）…");
        log("组件更新");
        return effects;
    }
    if (is_login_failure(line)) {
        // A later failure line replaces an earlier one.
        seen.failure_line = std::string(line);
        seen.recognised = true;
        log("登录/授权失败");
        return effects;
    }
    // No return here: SteamCMD may put a result on the same line as the stage, and the tests below
    // still have to see it.
    if (is_stage(line)) {
        seen.recognised = true;
        log("阶段");
    }
    if (has_any(line, "Connecting anonymously", "正在匿名"))
        stage("正在匿名连接 Steam 服务器…");
    else if (has_any(line, "Logging in user", "正在登录")) {
        // A sign-in line of a run without an account changes no stage, as there is no name to
        // show.
        if (account)
            stage(fmt::format("正在使用 Steam 账号 {} 登录…", *account));
    } else if (has_any(line, "Downloading item", "正在下载物品"))
        stage("Steam 正在准备工坊物品…");

    if (has(line, "progress: ")) {
        if (auto progress = parse_byte_progress(line)) {
            seen.recognised = true;
            auto const whole = whole_percent(progress->percent);
            // One event for each change of the whole percent: 45.1 followed by 45.9 sends one,
            // 46.0 sends the next. The line counts as recognised even when no event goes out.
            if (whole != seen.last_whole_percent) {
                std::optional<double> percent;
                if (std::isfinite(progress->percent))
                    percent = progress->percent;
                effects.events.push_back(
                    {task_id, percent, progress->received, progress->total, kCdnStage, std::string(line)});
                seen.last_whole_percent = whole;
            }
            return effects;
        }
    }
    if (is_success(line)) {
        seen.success_seen = true;
        seen.reported_dir = reported_item_dir(line);
        seen.recognised = true;
        log("成功");
    } else if (is_download_failure(line)) {
        seen.failure_line = std::string(line);
        seen.recognised = true;
        log("下载失败");
    }
    return effects;
}

// The order of the tests is the order of trust: a cancel beats everything, a failure line beats a
// success line, and the exit status is asked only when the output and the folder have decided
// nothing.
SteamcmdRunOutcome end_of_run(RunObservations const& seen, RunRecord const& run)
{
    using enum WorkshopFailureCode;
    if (run.cancelled)
        return SteamcmdRunOutcome::cancelled();
    // A restart counts as a retry only without a result; a result read before it is judged below.
    if (seen.restart_seen && !seen.failure_line && !seen.success_seen)
        return SteamcmdRunOutcome::inconclusive(kRestartedReason);
    if (!seen.failure_line) {
        // A folder that merely exists may be left from an earlier download, so it also takes a
        // changed entry or a success line. The success line alone is enough because an item that
        // is already up to date may leave its files untouched.
        if (run.item_dir_exists && (run.item_dir_written || seen.success_seen))
            return SteamcmdRunOutcome::succeeded(run.item_dir);
        // The folder SteamCMD named was not used, so the message shows both places.
        if (!run.item_dir_exists && seen.success_seen && run.unused_reported_dir)
            return SteamcmdRunOutcome::failed(Other,
                fmt::format("steamcmd 报告成功但未找到物品目录：{}（SteamCMD 报告的位置：{}）", path_to_string(run.item_dir),
                    *run.unused_reported_dir));
        if (!run.item_dir_exists && seen.success_seen)
            return SteamcmdRunOutcome::failed(
                Other, fmt::format("steamcmd 报告成功但未找到物品目录：{}", path_to_string(run.item_dir)));
    }
    if (seen.failure_line) {
        auto failure = classify_steamcmd_failure(*seen.failure_line, run.with_account, run.app_id);
        return SteamcmdRunOutcome::failed(failure.code, std::move(failure.message));
    }
    if (seen.self_update_seen && !seen.recognised)
        return SteamcmdRunOutcome::inconclusive("首次运行组件更新，需自动重试");
    // Neither an exit code nor a signal was recorded.
    if (!run.exit_code)
        return SteamcmdRunOutcome::inconclusive("未收到成功或失败信号");
    // With recognised output SteamCMD had got as far as its real work, so the run fails with
    // advice; without it, the run is simply repeated.
    if (*run.exit_code == platform::kRestartedSelfExitStatus) {
        if (seen.recognised)
            return SteamcmdRunOutcome::failed(Network, kNoResultText);
        return SteamcmdRunOutcome::inconclusive(kRestartedReason);
    }
    return SteamcmdRunOutcome::inconclusive(fmt::format("进程异常退出（退出码 {}）", *run.exit_code));
}

// Holds a reference, so the process has to outlive this object.
QuitAfterOutcome::QuitAfterOutcome(platform::StreamedProcess& process, std::chrono::milliseconds limit)
    : m_process(process)
    , m_limit(limit)
{
}

// end() comes before the join; otherwise the join would wait for the whole limit and the process
// would be cancelled.
QuitAfterOutcome::~QuitAfterOutcome()
{
    end();
    if (m_limit_thread.joinable())
        m_limit_thread.join();
}

void QuitAfterOutcome::ask()
{
    // The thread stays joinable until the destructor joins it, so later calls do nothing and
    // "quit" is written once. This test takes no lock, so two threads must not call ask() at the
    // same time.
    if (m_limit_thread.joinable())
        return;
    // SteamCMD may be gone already; then the run ends anyway.
    (void)m_process.write_input("quit\n");
    m_limit_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // The condition is tested before waiting, so an end() that came earlier is not missed. The
        // cancel runs with the lock held: once end() has returned, this thread can no longer start
        // one.
        if (!m_changed.wait_for(lock, m_limit, [this] { return m_ended; }))
            m_process.cancel();
    });
}

// May be called more than once; a run calls it after the wait and the destructor calls it again.
void QuitAfterOutcome::end()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

// `Success. Downloaded item 5 to "/x/5" (10 bytes)` gives /x/5. An unclosed or empty pair of
// quotes gives none. The result is a copy because the line it comes from does not last as long as
// the observations.
std::optional<std::string> reported_item_dir(std::string_view line)
{
    constexpr std::string_view marker = " to \"";
    auto const open = line.find(marker);
    if (open == std::string_view::npos)
        return std::nullopt;
    auto const start = open + marker.size();
    auto const close = line.find('"', start);
    if (close == std::string_view::npos || close == start)
        return std::nullopt;
    return std::string(line.substr(start, close - start));
}

// Accepts a reported folder only when it lies strictly below the tool folder. With /t as the tool
// folder, "/t/../etc" becomes /etc and is refused for its leading "..", and "/t" itself is refused
// as ".".
std::optional<fs::path> reported_dir_inside(fs::path const& tool_dir, std::string const& reported)
{
    fs::path const folder = fs::path(reported).lexically_normal();
    fs::path const root = tool_dir.lexically_normal();
    if (!folder.is_absolute())
        return std::nullopt;
    auto const below = folder.lexically_relative(root);
    if (below.empty() || *below.begin() == ".." || *below.begin() == ".")
        return std::nullopt;
    // The tests above compare text only. A link on the way could still lead out of the tool
    // folder, so the real path is checked as well.
    if (platform::check_no_link_below(root, folder, platform::LastComponent::NoLink) || !folder_exists(folder))
        return std::nullopt;
    return folder;
}

// App 440 and item 5 give steamapps/workshop/content/440/5 below the tool folder.
fs::path workshop_item_dir(fs::path const& tool_dir, std::int64_t app_id, std::int64_t item_id)
{
    return tool_dir / "steamapps" / "workshop" / "content" / std::to_string(app_id) / std::to_string(item_id);
}

SteamcmdRunOutcome workshop_run_steamcmd(SteamcmdRunContext const& context, SteamcmdRunRequest const& request)
{
    auto const login_name = request.account.value_or("anonymous");
    auto const program = path_to_string(request.program.program);
    auto const tool_dir = path_to_string(request.tool_dir);
    context.log.append("stage",
        fmt::format("启动 steamcmd: exe={} dir={} cmd=+login {} +workshop_download_item {} {}", program, tool_dir,
            login_name, request.app_id, request.item_id));

    auto const item_dir = workshop_item_dir(request.tool_dir, request.app_id, request.item_id);
    // Taken before the start; files written between the start and a later snapshot would look old
    // and not count as written.
    auto const before = snapshot_folder(item_dir);

    platform::StreamedProcessRequest start;
    start.program = request.program.program.string();
    // SteamCMD carries out its commands in this order: the install folder has to be set before the
    // login, and "+quit" ends it after the download.
    start.args = {"+force_install_dir", request.tool_dir.string(), "+login", login_name, "+workshop_download_item",
        std::to_string(request.app_id), std::to_string(request.item_id), "+quit"};
    start.working_dir = request.tool_dir;
    // Needed for the "quit" that QuitAfterOutcome writes and for closing the input at a Steam
    // Guard prompt.
    start.input_pipe = true;
    // A SteamCMD installed as a system command gets the tool folder as its home, so what it keeps
    // under HOME lands there.
    if (request.program.system_command)
        start.extra_env.emplace_back("HOME", request.tool_dir.string());
    auto child = platform::StreamedProcess::start(start);
    if (!child)
        return SteamcmdRunOutcome::failed(WorkshopFailureCode::SteamcmdComponent,
            fmt::format("启动 steamcmd 失败: {}", child.error()));
    auto& process = **child;
    context.jobs.attach_process(request.task_id, process);

    // Declared after `child`, so it is destroyed first and its thread has ended before the process
    // object goes away.
    QuitAfterOutcome quit(process, context.quit_limit);
    RunObservations seen;
    std::string line;
    std::string error_line;
    bool stderr_open = true;
    auto take_line = [&] {
        // Decoded as a whole line and not block by block, so a character split between two blocks
        // is put together first.
        auto text = trim_text(utf8_lossy(line));
        line.clear();
        if (text.empty())
            return;
        // `seen` carries over from line to line, so after the first result later lines reach
        // quit.ask() again, which ignores the repeats.
        auto effects = read_output_line(seen, text, request.account, request.task_id);
        for (auto const& entry : effects.log)
            context.log.append("steamcmd", entry);
        for (auto const& event : effects.events)
            context.events.emit_json_text(kWorkshopProgressEvent, json::write_compact(event));
        // A restarting SteamCMD is stopped with its tree; its next start is
        // the task's next attempt.
        if (seen.restart_seen)
            process.cancel();
        else if (seen.success_seen || seen.failure_line)
            quit.ask();
    };
    // Error output is only logged and has no say in the verdict. The first line that is not valid
    // UTF-8 ends the logging for the rest of the run, but the blocks are still received.
    auto take_error_line = [&] {
        if (!error_line.empty() && error_line.back() == '\r')
            error_line.pop_back();
        if (!is_valid_utf8(error_line))
            stderr_open = false;
        else if (auto text = trim_text(error_line); !text.empty())
            context.log.append("stderr", text);
        error_line.clear();
    };
    auto outcome = process.wait([&](platform::OutputStream stream, std::string_view block) {
        if (stream == platform::OutputStream::Stderr) {
            for (char c : block) {
                if (!stderr_open)
                    break;
                if (c == '\n')
                    take_error_line();
                else
                    error_line += c;
            }
            return;
        }
        // `line` lives outside the callback, so a line may be spread over several blocks.
        for (char c : block) {
            // After the restart line the process is being stopped; what it still prints must not
            // change the observations.
            if (seen.restart_seen)
                return;
            // A carriage return ends a line too, so progress that overwrites itself arrives as
            // separate lines. The empty piece inside "\r\n" is skipped.
            if (c == '\r' || c == '\n') {
                if (!line.empty())
                    take_line();
            } else {
                line += c;
                // SteamCMD's console prompt has no line end and waits for a
                // command: what stands before it is a whole line.
                if (c == '>' && line.ends_with(kConsolePrompt)) {
                    take_line();
                    // take_line() has emptied the line, so there is nothing left to test for a
                    // prompt.
                    continue;
                }
                // A download has no code to give: SteamCMD asking for one
                // reads the end of its input, as it would from /dev/null.
                if (c == ':' && detect_steam_guard_prompt(utf8_lossy(line)))
                    process.close_input();
            }
        }
    });
    // Switches the time limit off before the process is detached, so that no late cancel is sent.
    quit.end();
    context.jobs.detach_process();

    RunRecord run;
    // Asks the jobs and not the process, because the run itself calls process.cancel() on a
    // restart and when the quit limit passes, and neither is a cancelled task.
    run.cancelled = context.jobs.cancel_requested(request.task_id);
    if (outcome.exit_code)
        run.exit_code = outcome.exit_code;
    else if (outcome.signal)
        run.exit_code = 128 + *outcome.signal;
    // The expected folder stands unless SteamCMD named another one inside the tool folder. A named
    // folder that is refused is kept for the error text, but only when it differs from the
    // expected one.
    run.item_dir = item_dir;
    if (seen.reported_dir) {
        // Where SteamCMD says it put the item, when that is inside its folder.
        if (auto inside = reported_dir_inside(request.tool_dir, *seen.reported_dir))
            run.item_dir = *inside;
        else if (fs::path(*seen.reported_dir).lexically_normal() != item_dir.lexically_normal())
            run.unused_reported_dir = *seen.reported_dir;
    }
    // Has to follow the choice of the folder above, since both the test and the second snapshot
    // are about the chosen one.
    run.item_dir_exists = folder_exists(run.item_dir);
    if (run.item_dir_exists) {
        auto const after = snapshot_folder(run.item_dir);
        // One new or changed entry is enough; entries that have disappeared do not count. The
        // comparison is by relative path against the snapshot of the expected folder, even when
        // SteamCMD named a different one.
        run.item_dir_written = std::ranges::any_of(after, [&](auto const& entry) {
            auto old = before.find(entry.first);
            return old == before.end() || old->second != entry.second;
        });
    }
    run.with_account = request.account.has_value();
    run.app_id = request.app_id;
    return end_of_run(seen, run);
}

}
