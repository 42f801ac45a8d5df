/*
 * Keeps three independent pieces of browsing state in memory: one parked card request, the
 * fallback page with its attempts, and a list of waiting page downloads. Getters return copies, so
 * callers hold no reference into guarded data. Taking or claiming looks an item up and removes it
 * under one lock, so two threads cannot both receive it.
 */
#include "browse/browse_state.h"

#include <algorithm>

#include "base/text/ascii.h"

namespace korvel::browse {

void BrowseState::park_nxm_request(model::CardDownloadRequest request)
{
    std::lock_guard lock(m_nxm_request_mutex);
    m_nxm_request = std::move(request);
}

std::optional<model::CardDownloadRequest> BrowseState::take_nxm_request_for(std::string_view game_domain,
    std::string_view mod_id)
{
    std::lock_guard lock(m_nxm_request_mutex);
    // The file id is not compared, so a link to another file of the same mod still takes the
    // request.
    if (!m_nxm_request || !ascii_iequals(m_nxm_request->domain, game_domain) || m_nxm_request->mod_id != mod_id)
        return std::nullopt;
    // Moving alone would leave the optional engaged with an emptied request; the exchange clears
    // it.
    return std::exchange(m_nxm_request, std::nullopt);
}

std::optional<model::CardDownloadRequest> BrowseState::parked_nxm_request() const
{
    std::lock_guard lock(m_nxm_request_mutex);
    return m_nxm_request;
}

void BrowseState::start_nxm_fallback(std::string return_url)
{
    std::lock_guard lock(m_fallback_mutex);
    m_fallback = {std::move(return_url), 0};
}

void BrowseState::end_nxm_fallback()
{
    std::lock_guard lock(m_fallback_mutex);
    m_fallback.return_url.reset();
}

NxmFallbackState BrowseState::nxm_fallback() const
{
    std::lock_guard lock(m_fallback_mutex);
    return m_fallback;
}

void BrowseState::update_nxm_fallback(std::function<void(NxmFallbackState&)> const& change)
{
    std::lock_guard lock(m_fallback_mutex);
    // The callback runs with the lock held, so it must not call the fallback methods of this
    // object: the mutex is not recursive.
    change(m_fallback);
}

std::uint64_t BrowseState::add_pending_download(std::string url)
{
    std::lock_guard lock(m_downloads_mutex);
    // Numbers start at 1 and are not reused after a claim.
    auto number = ++m_next_download;
    m_downloads.push_back({number, std::move(url)});
    return number;
}

std::optional<std::string> BrowseState::claim_pending_download(std::uint64_t number)
{
    std::lock_guard lock(m_downloads_mutex);
    auto found = std::ranges::find(m_downloads, number, &PendingDownload::number);
    if (found == m_downloads.end())
        return std::nullopt;
    auto url = std::move(found->url);
    m_downloads.erase(found);
    return url;
}

bool BrowseState::claim_pending_download_url(std::string_view url)
{
    std::lock_guard lock(m_downloads_mutex);
    // New downloads go to the back, so the first match is the oldest.
    auto found = std::ranges::find(m_downloads, url, &PendingDownload::url);
    if (found == m_downloads.end())
        return false;
    m_downloads.erase(found);
    return true;
}

BrowseState& browse_state()
{
    static BrowseState state;
    return state;
}

std::atomic<bool>& browse_translate_flag()
{
    static std::atomic<bool> flag {true};
    return flag;
}

}
