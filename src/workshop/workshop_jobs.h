#pragma once

// The one Workshop job that may run at a time (a download or a Steam login),
// taken by one compare-and-set, and the cancel requests of downloads. A cancel
// is recorded for the task id it names, so it also counts while SteamCMD is
// not running (the task looks at it at every step) and can never reach the
// task that starts next. A login has no task id: its cancel counts only while
// it runs, so none is left over for the next login.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/streamed_process.h"

namespace korvel::workshop {

enum class WorkshopJob {
    Idle,
    Downloading,
    LoggingIn,
};

class WorkshopJobState {
public:
    // Takes the state from idle to `job`; false when another job holds it.
    // A download names its task id, which cancels must match.
    bool try_begin(WorkshopJob job, std::string task_id = {});
    // Back to idle; a cancel request of the ended task goes with it. Then
    // `last_event` runs (the job's done or error event), so whoever learns of
    // the end from it can start the next job at once; wait_idle answers only
    // once it has run.
    void finish(std::function<void()> const& last_event = {});
    WorkshopJob current() const;

    // Records a cancel for the running download `task_id` and stops its
    // SteamCMD, if one runs; a cancel for any other id is dropped.
    void request_cancel(std::string_view task_id);
    bool cancel_requested(std::string_view task_id) const;
    // Waits up to `duration` for a cancel of `task_id`; true when one came.
    bool wait_for_cancel(std::string_view task_id, std::chrono::milliseconds duration) const;

    // Records a cancel for the running login and stops its SteamCMD, if one
    // runs; without a running login nothing happens.
    void request_login_cancel();
    bool login_cancel_requested() const;
    // Waits up to `duration` for a cancel of the login; true when one came.
    bool wait_for_login_cancel(std::chrono::milliseconds duration) const;

    // The SteamCMD process of the task's current attempt (a login's run: an
    // empty task id), which a cancel stops. A cancel recorded before the
    // process is attached stops it at once.
    void attach_process(std::string_view task_id, platform::StreamedProcess& process);
    void detach_process();

    // Waits up to `limit` for the state to become idle, its last job's last
    // event sent; true when it did.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    WorkshopJob m_job = WorkshopJob::Idle;
    std::string m_task_id;
    bool m_cancelled = false;
    platform::StreamedProcess* m_process = nullptr;
    // Ended jobs whose last event is still being sent.
    int m_ending = 0;
};

// The state of the running program.
WorkshopJobState& workshop_jobs();

}
