#pragma once

// The running downloads by task id, and the control record through which the
// pause, resume and cancel commands reach one. An entry lives exactly as long
// as its download runs; the table's lock is held for one insertion, removal
// or look-up, never while data moves.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvel::downloads {

class DownloadTaskControl {
public:
    // Workers stop reading while it is set.
    std::atomic<bool> paused {false};
    // Never cleared; workers and the ticker end when they see it.
    std::atomic<bool> cancelled {false};

    // Absent while the download runs; the downloaded file once it has completed.
    std::optional<std::filesystem::path> file_path() const;
    void set_file_path(std::filesystem::path path);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_file_path;
};

class DownloadTaskTable {
public:
    // Replaces an entry of the same id.
    void register_download_task(std::string const& task_id, std::shared_ptr<DownloadTaskControl> control);
    void unregister_download_task(std::string const& task_id);
    std::shared_ptr<DownloadTaskControl> find_download_task(std::string const& task_id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<DownloadTaskControl>> m_tasks;
};

// The process-wide table.
DownloadTaskTable& download_task_table();

void register_download_task(std::string const& task_id, std::shared_ptr<DownloadTaskControl> control);
void unregister_download_task(std::string const& task_id);
std::shared_ptr<DownloadTaskControl> find_download_task(std::string const& task_id);

}
