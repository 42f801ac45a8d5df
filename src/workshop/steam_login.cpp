/*
 * Signs a Steam account in by running SteamCMD repeatedly until its output gives a verdict.
 * workshop_login_start checks the input, claims the job state and starts a detached thread, where
 * run_login loops over run_steamcmd_once and acts on each outcome. A run writes its script, feeds
 * the program's output to a LoginOutputReader and lets end_of_login_run judge what was seen. When
 * a code is needed, the thread waits on SteamGuardCodeSlot and the next run's script carries it.
 * The done or error event is kept in Login::last and sent after the loop, when the job state is
 * given back.
 */
#include "workshop/steam_login.h"

#include <atomic>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/text/unicode.h"
#include "downloads/download_tool.h"
#include "platform/plain_files.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/streamed_process.h"
#include "workshop/login_script.h"
#include "workshop/saved_login.h"
#include "workshop/steam_login_rules.h"

namespace korvel::workshop {

namespace fs = std::filesystem;
using Kind = LoginRunOutcome::Kind;

namespace {

// Counts every start of SteamCMD in one login, retries and runs with a new code alike.
constexpr int kMaxRuns = 10;
constexpr char kCancelledText[] = "已取消 Steam 登录。";
constexpr char kMobileGuardText[] = "请打开 Steam 手机 App，在「Steam 令牌」页查看当前验证码并输入。";
constexpr char kMailGuardText[] = "验证码已发送至该账号绑定的邮箱，请查收（可能在垃圾邮件里）。";

// Ends the pauses of a run's watchdogs when the run ends, so that they are
// joined at once and never outlive the process they may kill.
class RunEnd {
public:
    // A pause begun after end() returns at once, because the predicate is checked before waiting.
    // Without that, joining a watchdog could take the rest of its pause, up to the whole answer
    // limit.
    void sleep(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, duration, [&] { return m_ended; });
    }
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
};

// What one login carries from run to run. The services, account and password are references, so
// their owner must outlive this object; the detached thread does that with its captured copies.
struct Login {
    SteamLoginServices const& services;
    std::string const& account;
    std::string const& password;
    // The Steam Guard code passed to every following run, once one came, and
    // the kind of prompt it answered.
    std::optional<std::string> code;
    std::optional<std::string> code_mode;
    // The done or error event, sent once the job state is idle again.
    mutable LoginEnd last;

    template <typename Record>
    void emit(char const* event, Record const& record) const
    {
        services.events->emit_json_text(event, json::write_compact(record));
    }
    void stage(std::string text) const { emit(kLoginStageEvent, WorkshopLoginStage {std::move(text)}); }
    // Sends nothing: it stores the event for the thread's end, and a later call replaces it.
    void error(std::string message) const
    {
        last = {kLoginErrorEvent, json::write_compact(WorkshopLoginError {std::move(message)})};
    }
    bool cancelled() const { return services.jobs->login_cancel_requested(); }

    // SteamCMD's own words without the password and the code.
    std::string scrubbed(std::string_view text) const
    {
        std::vector<std::string> secrets {password};
        if (code)
            secrets.push_back(*code);
        return scrub_secrets(text, secrets);
    }
};

// A process ended by a signal gets the shell's form, 128 plus the signal: signal 9 becomes 137.
// With neither value the result is empty, which end_of_login_run treats as a run without a clear
// end.
std::optional<int> exit_code_of(platform::ProcessOutcome const& outcome)
{
    if (outcome.exit_code)
        return outcome.exit_code;
    if (outcome.signal)
        return 128 + *outcome.signal;
    return std::nullopt;
}

// Runs SteamCMD once and judges it. This thread reads the output inside process.wait while up to
// two watchdog threads may kill the process; once both are joined, a cancel is looked at first,
// then a restart, then the reader's observations.
LoginRunOutcome run_steamcmd_once(Login const& login, SteamcmdProgram const& program, fs::path const& tool_dir)
{
    auto const& services = login.services;
    // Built anew for each run, since a code may have come in after the previous one.
    auto text = login_script_text(login.account, login.password, login.code);
    if (!text)
        return LoginRunOutcome::failed(text.error());
    auto dir = services.script_dir();
    if (!dir)
        return LoginRunOutcome::failed(fmt::format("写入 SteamCMD 登录脚本失败: {}", dir.error()));
    // Removed when this run ends, by whatever path.
    auto script = LoginScriptFile::create(*dir, *text);
    if (!script)
        return LoginRunOutcome::failed(fmt::format("写入 SteamCMD 登录脚本失败: {}", script.error()));

    platform::StreamedProcessRequest start;
    start.program = program.program.string();
    start.args = {"+force_install_dir", tool_dir.string(), "+runscript", script->path().string()};
    start.working_dir = tool_dir;
    start.input_pipe = true;
    // A system command gets the tool folder as its HOME, so what it keeps under its home lands
    // there.
    if (program.system_command)
        start.extra_env.emplace_back("HOME", tool_dir.string());
    auto child = platform::StreamedProcess::start(start);
    if (!child)
        return LoginRunOutcome::failed(fmt::format("启动 steamcmd 失败: {}", child.error()));
    auto& process = **child;
    // No return may be added between here and detach_process: the job state would be left with a
    // process that this function destroys.
    services.jobs->attach_process({}, process);

    // The reading side sets `done` and `answered` to hold the watchdogs back; `timed_out` comes
    // back from the answer limit and is read after the join.
    auto const done = std::make_shared<std::atomic<bool>>(false);
    auto const answered = std::make_shared<std::atomic<bool>>(false);
    auto const timed_out = std::make_shared<std::atomic<bool>>(false);
    RunEnd run_end;
    TreeKiller const kill = [&process] { process.cancel(); };
    Sleeper const sleep = [&run_end](std::chrono::milliseconds duration) { run_end.sleep(duration); };
    std::thread watchdog([&] { process_watchdog_300s(done, kill, sleep, services.watchdog_tick, services.watchdog_ticks); });
    std::thread answer_limit;
    // Only a run without a code has this limit. SteamCMD may sit silent while Steam waits for a
    // mobile code, and end_of_login_run turns a time-out after the sign-in line into a request for
    // that code.
    if (!login.code)
        answer_limit = std::thread([&] {
            if (services.before_answer_limit)
                services.before_answer_limit();
            process_kill_after_20s(
                answered, timed_out, [&] { return login.cancelled(); }, kill, sleep, services.answer_limit);
        });

    QuitAfterOutcome quit(process, services.quit_limit);
    // The reader learns which prompt the code answered, so that the same prompt appearing again
    // counts as a rejected code.
    LoginOutputReader reader(login.account, login.code ? login.code_mode : std::nullopt);
    bool reading = true;
    bool restarting = false;
    // Standard error is read to its end and dropped.
    auto outcome = process.wait([&](platform::OutputStream stream, std::string_view block) {
        if (stream != platform::OutputStream::Stdout)
            return;
        for (char byte : block) {
            // Once reading stops, later output is still received but dropped, so the process does
            // not block on a full pipe before it ends.
            if (!reading || login.cancelled()) {
                reading = false;
                return;
            }
            auto const step = reader.feed(byte);
            // Stages go out before the step is acted on, so the success message queued by the same
            // byte is sent although Outcome ends the reading.
            for (auto& stage : reader.take_stages())
                login.stage(std::move(stage));
            switch (step) {
            case LoginReadStep::Go:
                break;
            // Disarms the answer limit but reads on: the reason line has come, and the prompt
            // itself may follow.
            case LoginReadStep::Answered:
                answered->store(true);
                break;
            // The result is known, so SteamCMD is asked to quit by itself, with quit_limit
            // bounding how long that may take.
            case LoginReadStep::Outcome:
                answered->store(true);
                quit.ask();
                reading = false;
                break;
            // The code goes into the next run's script, so this process has nothing left to do and
            // is ended.
            case LoginReadStep::Prompt:
                answered->store(true);
                process.cancel();
                reading = false;
                break;
            // The update is done and SteamCMD is about to start itself again. The run is cut here
            // and reported as a retry; run_login then waits for it to be gone before the next
            // start.
            case LoginReadStep::Relaunch:
                reading = false;
                if (reader.restarting()) {
                    restarting = true;
                    process.cancel();
                }
                break;
            }
        }
    });
    // The flags are set before run_end.end() wakes the watchdogs; the other way round, one could
    // wake, find its flag unset and kill. Both are joined before returning because `kill` refers
    // to the process.
    done->store(true);
    answered->store(true);
    quit.end();
    run_end.end();
    watchdog.join();
    if (answer_limit.joinable())
        answer_limit.join();
    services.jobs->detach_process();

    // Looked at before the verdict, since a run killed by a cancel would otherwise look like one
    // that ended without a result and be retried.
    if (login.cancelled())
        return LoginRunOutcome::cancelled();
    if (restarting)
        return LoginRunOutcome::retry("steamcmd 组件更新后重启，需自动重试");
    auto verdict = end_of_login_run(reader.seen(), {login.code.has_value(), timed_out->load(), exit_code_of(outcome)});
    // A failure text can quote SteamCMD's own line, so it is scrubbed before it can reach an
    // event.
    if (verdict.kind == Kind::Failed)
        verdict.text = login.scrubbed(verdict.text);
    return verdict;
}

// Before runs 2 to 10: waits for a SteamCMD still finishing its update to go
// away; false (with the final error sent) when it did not or on a cancel.
bool wait_for_steamcmd_gone(Login const& login)
{
    auto const& services = login.services;
    login.stage("SteamCMD 组件更新收尾中，完成后自动继续…");
    // Looks first and pauses afterwards. With the default interval of 2 seconds and limit of 120,
    // it gives up after 120 looks and about 240 seconds.
    for (int pauses = 0;;) {
        if (login.cancelled())
            break;
        if (!steamcmd_is_running(services.finder, services.user)) {
            login.stage("正在重新发起 Steam 登录…");
            return true;
        }
        services.jobs->wait_for_login_cancel(services.poll_interval);
        if (++pauses >= services.poll_limit)
            break;
    }
    // A cancel during the last pause leaves through the limit, so the cause is asked for again
    // here.
    login.error(login.cancelled() ? kCancelledText : "SteamCMD 组件更新耗时过长，请稍后重试。");
    return false;
}

std::optional<std::string> ask_for_code(Login const& login, std::string const& mode, std::string message)
{
    // The message is already filled when a code was rejected. An empty one gets the hint for its
    // mode.
    if (message.empty())
        message = mode == "mobile" ? kMobileGuardText : kMailGuardText;
    // Cleared before the event goes out: a code sent in answer to it is never lost.
    login.services.codes->clear();
    login.emit(kLoginGuardEvent, WorkshopLoginGuard {mode, std::move(message)});
    return login.services.codes->wait([&] { return login.cancelled(); });
}

// Success is reported only after the name is on disk; a failed write turns a completed sign-in
// into an error event.
void save_login(Login const& login, fs::path const& tool_dir)
{
    auto const text = json::write_compact(SavedLogin {login.account});
    if (auto written = write_file_atomic(*login.services.files, tool_dir / "login.json", text); !written)
        return login.error(fmt::format("写入登录信息失败: {}", written.error()));
    login.last = {kLoginDoneEvent, json::write_compact(WorkshopLoginDone {login.account})};
}

}

// This codec and the three below are built on first use and live until the program ends, so the
// returned references stay valid. The field names are the JSON keys of the event payloads.
json::RecordCodec<WorkshopLoginStage> const& json_codec(json::Tag<WorkshopLoginStage>)
{
    static json::RecordCodec<WorkshopLoginStage> const codec {"WorkshopLoginStage", {json::field("stage", &WorkshopLoginStage::stage)}};
    return codec;
}

json::RecordCodec<WorkshopLoginGuard> const& json_codec(json::Tag<WorkshopLoginGuard>)
{
    static json::RecordCodec<WorkshopLoginGuard> const codec {"WorkshopLoginGuard", {
                                                                                        json::field("mode", &WorkshopLoginGuard::mode),
                                                                                        json::field("message", &WorkshopLoginGuard::message),
                                                                                    }};
    return codec;
}

json::RecordCodec<WorkshopLoginDone> const& json_codec(json::Tag<WorkshopLoginDone>)
{
    static json::RecordCodec<WorkshopLoginDone> const codec {"WorkshopLoginDone", {json::field("account", &WorkshopLoginDone::account)}};
    return codec;
}

json::RecordCodec<WorkshopLoginError> const& json_codec(json::Tag<WorkshopLoginError>)
{
    static json::RecordCodec<WorkshopLoginError> const codec {"WorkshopLoginError", {json::field("message", &WorkshopLoginError::message)}};
    return codec;
}

void SteamGuardCodeSlot::clear()
{
    std::lock_guard lock(m_mutex);
    m_code.reset();
    m_cancelled = false;
}

// Also lifts a cancel that the waiting thread has not yet seen, so the later of the two calls
// counts.
void SteamGuardCodeSlot::submit(std::string code)
{
    std::lock_guard lock(m_mutex);
    m_code = std::move(code);
    m_cancelled = false;
    m_changed.notify_one();
}

void SteamGuardCodeSlot::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_code.reset();
    m_changed.notify_one();
}

// Cancels are looked at before the code, so a cancelled login does not take a code that is
// waiting. Taking a code empties the slot, and a slot cancel is used up by the wait it ends.
std::optional<std::string> SteamGuardCodeSlot::wait(std::function<bool()> const& login_cancelled)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_cancelled || login_cancelled()) {
            m_cancelled = false;
            return std::nullopt;
        }
        if (m_code)
            return std::exchange(m_code, std::nullopt);
        // `login_cancelled` changing does not wake this wait by itself; whoever changes it must
        // also call cancel() on the slot.
        m_changed.wait(lock);
    }
}

SteamGuardCodeSlot& steam_guard_code_slot()
{
    // Never destroyed: a login thread may still wait on it while the program exits.
    static auto* const slot = new SteamGuardCodeSlot;
    return *slot;
}

SteamLoginServices steam_login_services(platform::Machine const& machine, EventSink& events)
{
    SteamLoginServices services;
    services.events = &events;
    services.jobs = &workshop_jobs();
    services.codes = &steam_guard_code_slot();
    services.places = steamcmd_folder_places(machine);
    services.search_dirs = downloads::download_tool_search_dirs(machine);
    // PATH is read when a login looks for the program, not when the services are built.
    services.path_env = [environment = machine.environment] { return environment->get("PATH"); };
    services.script_dir = [] { return login_script_dir(); };
    services.finder = [processes = machine.processes] { return processes->running(); };
    services.user = platform::current_user_id();
    services.files = machine.files;
    services.places.files = machine.files;
    return services;
}

Result<void> workshop_login_start(SteamLoginServices const& services, std::string const& username,
    std::string const& password)
{
    auto account = trim_text(username);
    if (account.empty())
        return fail_text("请输入 Steam 账号名");
    if (password.empty())
        return fail_text("请输入 Steam 密码");
    // What cannot be written into the run script is refused before anything runs.
    if (auto script = login_script_text(account, password, std::nullopt); !script)
        return fail_text(script.error());
    auto busy = [&]() -> Result<void> {
        if (services.jobs->current() == WorkshopJob::Downloading)
            return fail_text("有工坊下载任务进行中，请稍候再登录。");
        return fail_text("登录流程已在进行中。");
    };
    // The first check gives a quick answer; try_begin makes the claim. A job that starts between
    // the two makes try_begin fail, and busy() then names the reason.
    if (services.jobs->current() != WorkshopJob::Idle || !services.jobs->try_begin(WorkshopJob::LoggingIn))
        return busy();
    // Everything is captured by value, because the thread is detached and the caller's strings may
    // be gone while it runs.
    std::thread([services, account, password] {
        auto end = workshop_login_thread(services, account, password);
        services.jobs->finish([&] {
            if (end.event)
                services.events->emit_json_text(end.event, std::move(end.payload));
        });
    }).detach();
    return {};
}

Result<void> workshop_login_submit_code(SteamGuardCodeSlot& codes, std::string const& code)
{
    auto trimmed = trim_text(code);
    if (trimmed.empty())
        return fail_text("请输入验证码");
    // Refused here, a bad code leaves the thread waiting for another one. Left to
    // login_script_text, it would fail the next run and end the login.
    if (!is_valid_steam_guard_code(trimmed))
        return fail_text("验证码只能包含字母和数字。");
    codes.submit(std::move(trimmed));
    return {};
}

void workshop_login_cancel(WorkshopJobState& jobs, SteamGuardCodeSlot& codes)
{
    // The request must come before the slot's cancel. ask_for_code clears the slot, so a cancel
    // arriving just before that is erased, and wait() then still sees the request. In the other
    // order, the thread could go to sleep with nothing here to wake it.
    jobs.request_login_cancel();
    codes.cancel();
}

namespace {

void run_login(Login& login)
{
    auto const& services = login.services;
    auto tool_dir = steamcmd_tool_dir(services.places);
    if (!tool_dir)
        return login.error(tool_dir.error());
    auto program = find_steamcmd_program(*services.files, *tool_dir, services.search_dirs,
        services.path_env ? services.path_env() : std::nullopt);
    if (!program)
        return login.error(program.error());
    login.stage("正在准备 SteamCMD 组件…");

    std::string reason = "未知原因";
    // A retry and a request for a code each use up one run. Success, failure and cancel return
    // from inside the loop.
    for (int run = 1; run <= kMaxRuns; ++run) {
        if (login.cancelled())
            return login.error(kCancelledText);
        if (run > 1 && !wait_for_steamcmd_gone(login))
            return;
        auto outcome = run_steamcmd_once(login, *program, *tool_dir);
        switch (outcome.kind) {
        case Kind::Success:
            return save_login(login, *tool_dir);
        case Kind::Cancelled:
            return login.error(kCancelledText);
        case Kind::Failed:
            return login.error(outcome.text);
        case Kind::Retry:
            reason = outcome.text;
            break;
        case Kind::GuardNeeded: {
            auto code = ask_for_code(login, outcome.mode, outcome.text);
            if (!code)
                return login.error(kCancelledText);
            // Stays set for the following runs, so a retry passes the same code again until a new
            // prompt replaces it.
            login.code = std::move(*code);
            login.code_mode = outcome.mode;
            break;
        }
        }
    }
    // Reached when the runs are used up; the text names the reason of the latest retry.
    login.error(fmt::format("Steam 登录未能完成（{}），请检查网络或代理后重试。", reason));
}

}

LoginEnd workshop_login_thread(SteamLoginServices const& services, std::string const& account, std::string const& password)
{
    Login login {services, account, password, std::nullopt, std::nullopt, {}};
    run_login(login);
    return std::move(login.last);
}

Result<std::optional<std::string>> workshop_login_status(SteamcmdFolderPlaces const& places)
{
    // A tool folder that cannot be determined is an error, while having no saved name is a success
    // that holds none.
    return read_saved_login(TRY(steamcmd_tool_dir(places)));
}

Result<void> workshop_logout(WorkshopJobState const& jobs, SteamcmdFolderPlaces const& places)
{
    // A login still running could write these files again after they were removed.
    if (jobs.current() != WorkshopJob::Idle)
        return fail_text(kLogoutBusyText);
    auto const tool_dir = TRY(steamcmd_tool_dir(places));
    for (auto const* name : {"login.json", "config/config.vdf", "config/config.vdf.bak"})
        (void)platform::remove_file(tool_dir / name);
    return {};
}

}
