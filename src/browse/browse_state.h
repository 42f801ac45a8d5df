#pragma once

// What the browsing view remembers between its flows, for the life of the
// process: the card request parked while Nexus wants a web confirmation, the
// page the view returns to while the site bounces it around, and the page
// downloads not announced yet. Each has its own lock, held for one read or
// update; no two are ever held together.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_inputs.h"

namespace korvel::browse {

struct NxmFallbackState {
    std::optional<std::string> return_url;
    std::uint8_t attempts = 0;

    bool operator==(NxmFallbackState const&) const = default;
};

class BrowseState {
public:
    // Replaces what was parked.
    void park_nxm_request(model::CardDownloadRequest request);
    // The parked request when it names this mod (the domain without ASCII
    // case); it stays parked for its own link otherwise.
    std::optional<model::CardDownloadRequest> take_nxm_request_for(std::string_view game_domain, std::string_view mod_id);
    std::optional<model::CardDownloadRequest> parked_nxm_request() const;

    // The return address with the attempts at 0.
    void start_nxm_fallback(std::string return_url);
    // No return address; the attempts stay.
    void end_nxm_fallback();
    NxmFallbackState nxm_fallback() const;
    // Reads and changes the fallback in one hold of its lock.
    void update_nxm_fallback(std::function<void(NxmFallbackState&)> const& change);

    // A page download waiting for its page's report; the number is its own.
    std::uint64_t add_pending_download(std::string url);
    // The download of this number when it is still waiting; it stops waiting.
    std::optional<std::string> claim_pending_download(std::uint64_t number);
    // Whether a download of this address was waiting; the oldest one stops waiting.
    bool claim_pending_download_url(std::string_view url);

private:
    mutable std::mutex m_nxm_request_mutex;
    std::optional<model::CardDownloadRequest> m_nxm_request;

    mutable std::mutex m_fallback_mutex;
    NxmFallbackState m_fallback;

    struct PendingDownload {
        std::uint64_t number = 0;
        std::string url;
    };
    mutable std::mutex m_downloads_mutex;
    std::vector<PendingDownload> m_downloads;
    std::uint64_t m_next_download = 0;
};

// The process's one state.
BrowseState& browse_state();

// Whether pages of the view are translated: on from the start of the
// program until the page switches it off; read after every finished load.
std::atomic<bool>& browse_translate_flag();

}
