/*
 * Keeps the shared records that connect a running download with the commands that steer it. The
 * table's mutex guards only the map and each record's own mutex only its path, so no code here
 * holds both. The free functions all forward to one process-wide table.
 */
#include "downloads/download_task_table.h"

namespace korvel::downloads {

std::optional<std::filesystem::path> DownloadTaskControl::file_path() const
{
    // Returns a copy made under the lock, so the caller's path cannot change during later use.
    std::lock_guard lock(m_mutex);
    return m_file_path;
}

void DownloadTaskControl::set_file_path(std::filesystem::path path)
{
    std::lock_guard lock(m_mutex);
    m_file_path = std::move(path);
}

void DownloadTaskTable::register_download_task(std::string const& task_id, std::shared_ptr<DownloadTaskControl> control)
{
    std::lock_guard lock(m_mutex);
    m_tasks[task_id] = std::move(control);
}

void DownloadTaskTable::unregister_download_task(std::string const& task_id)
{
    std::lock_guard lock(m_mutex);
    // Erasing an unknown id does nothing.
    m_tasks.erase(task_id);
}

std::shared_ptr<DownloadTaskControl> DownloadTaskTable::find_download_task(std::string const& task_id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(task_id);
    return it == m_tasks.end() ? nullptr : it->second;
}

DownloadTaskTable& download_task_table()
{
    // Built on first use; C++ makes that initialization thread-safe.
    static DownloadTaskTable table;
    return table;
}

void register_download_task(std::string const& task_id, std::shared_ptr<DownloadTaskControl> control)
{
    download_task_table().register_download_task(task_id, std::move(control));
}

void unregister_download_task(std::string const& task_id)
{
    download_task_table().unregister_download_task(task_id);
}

std::shared_ptr<DownloadTaskControl> find_download_task(std::string const& task_id)
{
    return download_task_table().find_download_task(task_id);
}

}
