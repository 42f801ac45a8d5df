/*
 * Takes one download request from its checks to its last event. start_workshop_download refuses or
 * claims the shared job state on the caller's thread, then a detached thread runs run_task, which
 * settles the tool folder, program, saved login and app id before its attempts at SteamCMD.
 * run_task sends only progress itself: its done or error payload waits in Task::last until
 * WorkshopJobState::finish has made the state idle. Cancels come in through the same job state,
 * which the task asks between its steps.
 */
#include "workshop/workshop_download.h"

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "downloads/download_tool.h"
#include "platform/process_list.h"
#include "storage/storage_root.h"
#include "workshop/saved_login.h"
#include "workshop/steamcmd_run.h"
#include "workshop/workshop_log.h"
#include "workshop/workshop_records.h"

namespace korvel::workshop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bytes of the item page that are kept, 8,388,608. The rest of a longer page is dropped without an
// error.
constexpr std::size_t kItemPageLimit = 8 * 1024 * 1024;
constexpr char kBusyText[] = "已有一个工坊任务进行中，请等它完成或取消后再试。";
constexpr char kLostRaceText[] = "已有一个工坊下载任务进行中，请等它完成或取消后再试。";

// Holds references, not copies: the services, id, request and name belong to the thread's lambda,
// which must outlive the Task.
struct Task {
    WorkshopTaskServices const& services;
    std::string const& task_id;
    model::WorkshopDownloadRequest const& request;
    std::string const& name;
    WorkshopLog log;
    // The done or error event, sent once the job state is idle again.
    mutable std::optional<std::pair<char const*, std::string>> last;

    void emit(char const* event, std::string payload) const { services.events->emit_json_text(event, std::move(payload)); }
    void stage(std::string text) const { emit(kWorkshopProgressEvent, json::write_compact(stage_progress(task_id, std::move(text)))); }
    bool cancelled() const { return services.jobs->cancel_requested(task_id); }

    // Only records the outcome, so the caller must return right after it; a second call would
    // replace the first error. Without a code the log line says kind=other, while the event leaves
    // `code` out.
    void fail(std::string const& message, std::optional<WorkshopFailureCode> code = std::nullopt) const
    {
        auto const kind = code ? failure_code_name(*code) : std::string_view("other");
        log.append("result", fmt::format("任务失败 task={} kind={} message={}", task_id, kind, message));
        WorkshopDownloadError error {task_id, message, std::nullopt, failure_needs_login(code), request};
        if (code)
            error.code = std::string(failure_code_name(*code));
        last.emplace(kWorkshopErrorEvent, json::write_compact(error));
    }
};

// Sends the error at once rather than through finish(): a refused request holds no job, and
// finishing here would end the job of the task that does.
void emit_refusal(WorkshopTaskServices const& services, std::string const& task_id,
    model::WorkshopDownloadRequest const& request, std::string message)
{
    WorkshopDownloadError error {task_id, std::move(message), std::nullopt, false, request};
    services.events->emit_json_text(kWorkshopErrorEvent, json::write_compact(error));
}

// Waits for a SteamCMD left from the last attempt (one finishing its update)
// to go away; false when the task was cancelled or the wait ran out.
bool wait_for_steamcmd_gone(Task const& task)
{
    auto const& services = task.services;
    // The limit is tested after the look and before the wait. With the defaults that is up to 121
    // looks with 120 waits of 2 s between them, so about four minutes.
    for (int waited = 0;; ++waited) {
        if (task.cancelled())
            return false;
        if (!steamcmd_is_running(services.finder, services.user))
            return true;
        if (waited >= services.poll_limit)
            return false;
        // Wakes early on a cancel, which the next pass then reports; a plain sleep would leave it
        // unnoticed for up to a whole interval.
        services.jobs->wait_for_cancel(task.task_id, services.poll_interval);
    }
}

// Each return leaves `last` set, by fail() or by the done payload, because the thread has nothing
// else to tell the page how the task ended.
void run_task(Task& task)
{
    auto const& services = task.services;
    auto const& request = task.request;
    auto const requested_app = request.app_id ? std::to_string(*request.app_id) : std::string("unknown");
    task.log.append("result", fmt::format("任务开始 task={} name={} app_id={} item_id={}", task.task_id, task.name, requested_app, request.item_id));

    auto tool_dir = steamcmd_tool_dir(services.places);
    if (!tool_dir)
        return task.fail(tool_dir.error());
    auto program = find_steamcmd_program(*services.files, *tool_dir, services.search_dirs, services.path_env());
    if (!program)
        return task.fail(program.error());
    // With no saved login the account stays empty and the task goes on; the log then shows it as
    // anonymous.
    auto const account = read_saved_login(*tool_dir);
    task.stage(account ? fmt::format("正在使用 Steam 账号 {} 登录…", *account) : std::string("正在准备 SteamCMD 组件…"));

    if (task.cancelled())
        return task.fail(kWorkshopCancelledText);
    // A missing, zero or negative app id leads to the page lookup; a positive one is taken from
    // the request as it is.
    std::int64_t app_id = request.app_id.value_or(0);
    if (app_id <= 0) {
        auto steam = services.steam();
        // A Steam context that cannot be had becomes the lookup's own failure, so both errors pass
        // the cancel check below before they are reported.
        auto looked_up = steam ? lookup_workshop_app_id(*steam, request.item_id) : Result<std::int64_t>(Failure(steam.error()));
        if (task.cancelled())
            return task.fail(kWorkshopCancelledText);
        if (!looked_up)
            return task.fail(looked_up.error());
        app_id = *looked_up;
    }
    task.log.append("stage",
        fmt::format("开始下载 app_id={} item_id={} 账号={}", app_id, request.item_id, account.value_or("anonymous")));

    // The text of the latest inconclusive run, quoted in the message when all three attempts are
    // used up.
    std::string reason = "未知原因";
    SteamcmdRunContext const run_context {*services.events, *services.jobs, task.log, services.quit_limit};
    // Only an inconclusive run leads to another pass. Success, a cancel and a definite failure end
    // the task in the pass where they happen.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (task.cancelled())
            return task.fail(kWorkshopCancelledText);
        if (attempt > 1) {
            task.stage("SteamCMD 组件更新收尾中，完成后自动继续…");
            task.log.append("stage", fmt::format("第 {} 轮重试：等待 SteamCMD 更新收尾", attempt));
            // False has two meanings, so the cancel flag is asked again to pick the message. The
            // flag stays set until finish(), so a cancel that ended the wait is still seen here.
            if (!wait_for_steamcmd_gone(task))
                return task.fail(task.cancelled() ? kWorkshopCancelledText : "SteamCMD 组件更新耗时过长，请稍后重试。");
            task.stage("正在重新连接 Steam 服务器…");
        }
        auto outcome = workshop_run_steamcmd(run_context,
            {*program, *tool_dir, task.task_id, app_id, request.item_id, account});
        switch (outcome.kind) {
        case SteamcmdRunOutcome::Kind::Inconclusive:
            task.log.append("stage", fmt::format("第 {} 轮未出结论：{}", attempt, outcome.text));
            reason = outcome.text;
            // Inside the switch this still continues the for loop: on to the next attempt, or
            // after the third to the failure below it.
            continue;
        case SteamcmdRunOutcome::Kind::Cancelled:
            return task.fail(kWorkshopCancelledText);
        case SteamcmdRunOutcome::Kind::Failed:
            return task.fail(outcome.text, outcome.code);
        case SteamcmdRunOutcome::Kind::Succeeded: {
            auto const dir = path_to_string(outcome.item_dir);
            task.log.append("result", fmt::format("下载成功 item_dir={}", dir));
            // Filled by position: app_id and item_id have the same type, so swapping them would
            // still compile. app_id is the settled one, present even when the request had none.
            task.last.emplace(kWorkshopDoneEvent,
                json::write_compact(WorkshopDownloadDone {task.task_id, task.name, dir, app_id, request.item_id}));
            return;
        }
        }
    }
    // The Network code keeps needsLogin false, so three runs without a verdict do not ask for a
    // login.
    task.fail(fmt::format("SteamCMD 三轮都没完成下载（{}）。请点「打开日志目录」看 workshop.log 的原始输出后再判断是网络还是账号问题。",
                  reason),
        WorkshopFailureCode::Network);
}

}

// Folder places and search folders are worked out once here, while PATH, the logs folder, the
// Steam context and the process list are asked for at each call. The closures hold copies, so the
// caller's `machine` reference may end before the task does.
WorkshopTaskServices workshop_task_services(platform::Machine const& machine, EventSink& events)
{
    WorkshopTaskServices services;
    services.events = &events;
    services.jobs = &workshop_jobs();
    services.clock = machine.clock ? machine.clock : &system_clock();
    services.places = steamcmd_folder_places(machine);
    services.search_dirs = downloads::download_tool_search_dirs(machine);
    services.path_env = [environment = machine.environment] { return environment->get("PATH"); };
    services.logs_dir = [machine] { return storage::storage_logs_dir(storage::StorageContext::from(machine)); };
    services.steam = [machine] { return steam_context(machine); };
    services.finder = [processes = machine.processes] { return processes->running(); };
    services.user = platform::current_user_id();
    services.files = machine.files;
    // Must follow the assignment of `places` above, which would overwrite it.
    services.places.files = machine.files;
    return services;
}

// With both readings at 1700000000.123456789 s the id is "ws-1700000000123-15225", since 123456789
// mod 65521 is 15225. The clock is read once for each part, so the two may come from slightly
// different moments.
std::string workshop_task_id(Clock const& clock)
{
    // A time before 1970 counts as zero, which keeps minus signs out of the id.
    auto since = [](Clock::WallTime time) {
        auto const span = time.time_since_epoch();
        return span.count() < 0 ? decltype(span)::zero() : span;
    };
    auto const millis = std::chrono::duration_cast<std::chrono::milliseconds>(since(clock.now())).count();
    auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since(clock.now())).count();
    return fmt::format("ws-{}-{}", millis, (nanos % 1'000'000'000) % 65521);
}

// Trimming only decides whether the name is blank; a name that is not blank is returned with its
// outer spaces.
std::string workshop_display_name(model::WorkshopDownloadRequest const& request)
{
    if (request.name && !trim_text(*request.name).empty())
        return *request.name;
    return fmt::format("工坊物品 #{}", request.item_id);
}

// Marker order outranks position in the page: a browse link with 440 wins over an earlier
// "?appid=10". Only the first occurrence of each marker is tried, so after "?appid=0" the search
// moves on to "&appid=", not to a later "?appid=".
std::optional<std::int64_t> app_id_from_page(std::string_view page)
{
    for (std::string_view marker : {"workshop/browse/?appid=", "workshop/browse/&appid=", "?appid=", "&appid=", "\"appid\":"}) {
        auto at = page.find(marker);
        if (at == std::string_view::npos)
            continue;
        auto digits = page.substr(at + marker.size());
        std::size_t count = 0;
        // Only ASCII digits count, so a quote, space or minus sign right after the marker gives no
        // number. A number too big for 64 bits fails in from_chars, and the next marker is tried.
        while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9')
            ++count;
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + count, value);
        if (count > 0 && error == std::errc() && value > 0)
            return value;
    }
    return std::nullopt;
}

Result<std::int64_t> lookup_workshop_app_id(SteamContext const& context, std::int64_t item_id)
{
    auto client = TRY(steam_http_client(context, 20s));
    net::HttpRequest request;
    request.url = context.community_url + "/sharedfiles/filedetails/?id=" + std::to_string(item_id);
    request.headers.push_back({"Accept-Language", "en-US,en;q=0.9"});
    long status = 0;
    std::string body;
    auto sent = client.get(
        request,
        [&](net::ResponseHead const& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [&](std::string_view block) -> Result<void> {
            // The block that crosses the limit is cut to fit: with 100 bytes of room left, a block
            // of 4096 gives its first 100.
            if (body.size() < kItemPageLimit)
                body.append(block.substr(0, kItemPageLimit - body.size()));
            return {};
        });
    // `status` is 0 until the response head arrives. A body error after that is let through to the
    // checks below; the Caller stage is left out because neither callback above returns an error.
    if (!sent && (sent.error().stage != net::HttpFailure::Stage::Body || status == 0)
        && sent.error().stage != net::HttpFailure::Stage::Caller)
        return fail("请求 Steam 工坊页面失败: {}", net::transport_failure_text(net::kSteamWorkshopService, sent.error()));
    // Tested before the search, so an app id on an error page is not taken for the item's.
    if (status < 200 || status > 299)
        return fail("Steam 工坊页面返回 HTTP {}", net::reason_text(status));
    // A page cut off while it was read is searched as far as it came.
    if (auto app_id = app_id_from_page(body))
        return *app_id;
    return fail_text("无法从工坊页面识别游戏 AppID，请在游戏的工坊列表里重新进入该物品页。");
}

Result<std::string> start_workshop_download(WorkshopTaskServices const& services,
    model::WorkshopDownloadRequest const& request)
{
    // Made before the checks because a refusal's event carries a task id too.
    auto task_id = workshop_task_id(*services.clock);
    if (request.item_id < 1) {
        emit_refusal(services, task_id, request, kMissingItemIdText);
        return fail_text(kMissingItemIdText);
    }
    // Only an early answer: another job may still start after this look, and try_begin below
    // decides under its lock.
    if (services.jobs->current() != WorkshopJob::Idle) {
        emit_refusal(services, task_id, request, kBusyText);
        return fail_text(kSteamcmdBusyText);
    }
    if (services.before_claim)
        services.before_claim();
    // Once this succeeds the job belongs to this task, and the finish() at the end of the thread
    // gives it back.
    if (!services.jobs->try_begin(WorkshopJob::Downloading, task_id)) {
        emit_refusal(services, task_id, request, kLostRaceText);
        return fail_text(kSteamcmdBusyText);
    }
    auto name = workshop_display_name(request);
    // The page learns the task from this event, so it goes out before the task can send anything of its own.
    services.events->emit_json_text(kWorkshopTaskStartedEvent,
        json::write_compact(WorkshopTaskStarted {task_id, name, request.app_id, request.item_id}));
    // Captured by value because this function returns, and its references may end, while the
    // thread still runs.
    std::thread([services, task_id, request, name] {
        std::optional<fs::path> logs;
        // Without a logs folder the download still runs, with a log that writes nothing.
        if (auto dir = services.logs_dir())
            logs = *dir;
        Task task {services, task_id, request, name, WorkshopLog::open(*services.files, logs, *services.clock), {}};
        run_task(task);
        // Runs on this thread before finish() returns, so the lambda may refer to the local
        // `task`.
        services.jobs->finish([&] {
            if (task.last)
                task.emit(task.last->first, std::move(task.last->second));
        });
    }).detach();
    return task_id;
}

// Returns without waiting for the task to end; the error event with the cancel text follows from
// the task's thread once it notices.
void workshop_cancel(WorkshopJobState& jobs, std::string_view task_id)
{
    jobs.request_cancel(task_id);
}

}
