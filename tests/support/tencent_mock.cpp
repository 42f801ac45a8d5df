/*
 * Answers translation requests over HTTP after recomputing their TC3-HMAC-SHA256 signature from
 * the shared secret. A request passes through handle(): it waits while the mock is stalled, has
 * its signature checked, is recorded, and is then answered by the current reply function. Test
 * code and handlers share the stall flag, the reply function and the record, all under one mutex.
 */
#include "support/tencent_mock.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

namespace korvel::test {

namespace {

std::string hex(unsigned char const* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives 10 and 15, hence "af".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256_hex_of(std::string const& text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return hex(digest.data(), size);
}

std::string hmac(std::string const& key, std::string const& message)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac {};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<unsigned char const*>(message.data()),
        message.size(), mac.data(), &size);
    // The raw bytes are returned, not hex, because each result serves as the next key; the
    // explicit size keeps zero bytes inside the MAC.
    return std::string(reinterpret_cast<char const*>(mac.data()), size);
}

std::string header_of(httplib::Request const& request, char const* name)
{
    return request.has_header(name) ? request.get_header_value(name) : std::string();
}

}

TencentMock::TencentMock(std::string secret_id, std::string secret_key)
    : m_secret_id(std::move(secret_id))
    , m_secret_key(std::move(secret_key))
{
    m_reply = [](Asked const& asked) { return target("译:" + asked.source_text); };
    m_server.on("POST", "/", [this](auto const& request, auto& response) { handle(request, response); });
}

TencentMock::~TencentMock()
{
    // Wakes a handler still held by stall(), which would otherwise sit out the rest of its minute.
    release();
}

void TencentMock::reply(ReplyFn fn)
{
    std::lock_guard lock(m_mutex);
    m_reply = std::move(fn);
}

void TencentMock::stall()
{
    std::lock_guard lock(m_mutex);
    m_stalled = true;
}

void TencentMock::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_stalled = false;
    }
    m_released.notify_all();
}

std::vector<TencentMock::Asked> TencentMock::asked() const
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

TencentMock::Reply TencentMock::target(std::string const& text, int status)
{
    // The languages are fixed, whatever the request asked for. The text must be valid UTF-8, since
    // dump() throws on anything else.
    nlohmann::json body {{"Response", {{"TargetText", text}, {"Source", "en"}, {"Target", "zh"}, {"RequestId", "r"}}}};
    return {status, body.dump()};
}

TencentMock::Reply TencentMock::error(std::string const& message, int status)
{
    nlohmann::json body {
        {"Response", {{"Error", {{"Code", "FailedOperation"}, {"Message", message}}}, {"RequestId", "r"}}}};
    return {status, body.dump()};
}

bool TencentMock::signature_matches(httplib::Request const& request) const
{
    auto timestamp = header_of(request, "X-TC-Timestamp");
    if (timestamp.empty())
        return false;
    std::time_t secs = std::stoll(timestamp);
    std::tm day {};
    // The credential scope needs the UTC date of the timestamp, not the local one: 86400 gives
    // "1970-01-02".
    gmtime_r(&secs, &day);
    std::array<char, 16> date {};
    std::strftime(date.data(), date.size(), "%Y-%m-%d", &day);
    // The lines are method, path, an empty query, the signed headers, a blank line, their names
    // and the body's hash. The client must sign exactly these three headers in this order, with
    // the action in lower case, though the header itself is compared as "TextTranslate" below.
    std::string canonical = "POST\n/\n\ncontent-type:" + header_of(request, "Content-Type") + "\nhost:"
        + header_of(request, "Host") + "\nx-tc-action:texttranslate\n\ncontent-type;host;x-tc-action\n"
        + sha256_hex_of(request.body);
    std::string scope = std::string(date.data()) + "/tmt/tc3_request";
    std::string to_sign = "TC3-HMAC-SHA256\n" + timestamp + "\n" + scope + "\n" + sha256_hex_of(canonical);
    // The key is derived in steps, secret to date to service to request, so it is bound to the
    // same date and service as the scope.
    auto key = hmac(hmac(hmac("TC3" + m_secret_key, date.data()), "tmt"), "tc3_request");
    auto mac = hmac(key, to_sign);
    auto expected = "TC3-HMAC-SHA256 Credential=" + m_secret_id + "/" + scope
        + ", SignedHeaders=content-type;host;x-tc-action, Signature="
        + hex(reinterpret_cast<unsigned char const*>(mac.data()), mac.size());
    return header_of(request, "Authorization") == expected && header_of(request, "X-TC-Action") == "TextTranslate"
        && header_of(request, "X-TC-Version") == "2018-03-21" && header_of(request, "X-TC-Region") == "ap-beijing";
}

void TencentMock::handle(httplib::Request const& request, httplib::Response& response)
{
    ReplyFn reply;
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wakeups and a release() that came before the wait. After a
        // minute the request goes on even if still stalled.
        m_released.wait_for(lock, std::chrono::minutes(1), [&] { return !m_stalled; });
        // Copied after the wait, so a reply() made during the stall applies. The copy runs without
        // the mutex, so it can itself call asked() or reply() without deadlock.
        reply = m_reply;
    }
    // A mismatch returns before the recording step, so asked() lists only correctly signed
    // requests.
    if (!signature_matches(request)) {
        auto failure = error(kSignatureMismatch);
        response.status = failure.status;
        response.set_content(failure.body, "application/json");
        return;
    }
    // With exceptions off, malformed JSON yields a discarded value, which is not an object; both
    // fields then stay empty and the request is still recorded and answered.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    Asked asked;
    if (body.is_object()) {
        asked.source_text = body.value("SourceText", "");
        asked.source = body.value("Source", "");
    }
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the reply function runs, so asked() called from inside it already
        // includes this request.
        m_asked.push_back(asked);
    }
    auto answer = reply(asked);
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
}

}
