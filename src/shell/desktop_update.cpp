/*
 * Asks the update service for a release, downloads the offered installer, verifies its Ed25519
 * signature and starts it. check() stores the release it accepted in m_offer under m_mutex, and
 * prepare_update_installer() goes on only when the url and version it gets equal that offer, so a
 * successful check has to come first. The installer is streamed to a file while progress events go
 * out; its detached signature is then fetched with the same client and checked over the whole
 * file. launch_update_installer() runs whatever path it is given, so hand it the one
 * prepare_update_installer() returned.
 */
#include "shell/desktop_update.h"

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/crypto/base64.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/version.h"
#include "model/codecs.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/mapped_file.h"
#include "platform/plain_files.h"
#include "platform/process.h"
#include "platform/temp_files.h"

#ifndef KORVEL_UPDATE_PUBLIC_KEY
#define KORVEL_UPDATE_PUBLIC_KEY ""
#endif

namespace korvel::shell {

namespace fs = std::filesystem;

namespace {

constexpr auto kCheckTimeLimit = std::chrono::seconds(30);
constexpr auto kDownloadTimeLimit = std::chrono::seconds(600);
constexpr std::size_t kManifestLimit = 1 << 20;
// A 64-byte signature takes 88 characters in padded base64, so this leaves ample room for either
// accepted form.
constexpr std::size_t kSignatureLimit = 4096;

// The static codec is built once, on first use. pub_date and file_size are not marked required,
// which matches their optional members, so later code must cope without a size.
json::RecordCodec<ApiUpdate> const& json_codec(json::Tag<ApiUpdate>)
{
    static json::RecordCodec<ApiUpdate> const codec {"ApiUpdate",
        {
            json::field("version", &ApiUpdate::version).required(),
            json::field("url", &ApiUpdate::url).required(),
            json::field("notes", &ApiUpdate::notes).required(),
            json::field("pub_date", &ApiUpdate::pub_date),
            json::field("file_size", &ApiUpdate::file_size),
        }};
    return codec;
}

// With https_redirects_only set, a refused redirect comes back as Stage::RedirectRefused, which
// both download functions turn into a message of their own.
Result<net::HttpClient> update_http_client(DesktopUpdateConfig const& config, std::chrono::seconds limit,
    bool https_redirects_only)
{
    net::HttpClientOptions options;
    options.total_timeout = limit;
    options.user_agent = fmt::format("korvel/{}", kVersion);
    options.ca_file = config.ca_file;
    options.https_redirects_only = https_redirects_only;
    auto client = net::HttpClient::create(std::move(options));
    if (!client)
        return fail("无法初始化更新网络请求：{}", client.error());
    return client;
}

Result<std::string> check_address(DesktopUpdateConfig const& config, std::string const& current_version)
{
    if (!config.service_base || config.service_base->empty())
        return fail_text("未配置更新服务地址，无法检查更新。");
    auto base = net::parse_absolute_url(*config.service_base);
    if (!base || base->scheme != "https")
        return fail_text("更新服务地址必须是有效的 HTTPS 地址。");
    std::string address = *config.service_base;
    // Trailing slashes go first so that the join below adds exactly one: a base ending in
    // "update//" with version 1.2.0 gives "update/windows/x86_64/1.2.0?channel=stable".
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return fmt::format("{}/windows/x86_64/{}?channel=stable", address, net::encode_path_segment(current_version));
}

// Lets unique_ptr free the OpenSSL object on every early return of verify_installer_signature().
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The result is dropped on purpose: callers already hold the error to report, and a failed cleanup
// must not replace it.
void remove_quietly(fs::path const& path)
{
    (void)platform::remove_file(path);
}

struct DownloadTarget {
    std::string url;
    std::string version;
    std::optional<std::uint64_t> expected_size;
};

// The callbacks share file, created, written and total by reference. on_head must run before
// on_body, because it opens the file, and does so only once the address, status and announced size
// have passed. finish() then turns the outcome of the transfer into a single result.
Result<void> download_update_installer(net::HttpClient const& client, EventSink& events, DownloadTarget const& target,
    fs::path const& path)
{
    platform::OwnedFile file;
    // Set only after this call has created the file, so a failure before that point does not
    // delete something it did not write.
    bool created = false;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> total;
    auto on_head = [&](net::ResponseHead const& head) -> Result<void> {
        auto final_url = net::parse_absolute_url(head.final_url);
        if (!final_url || final_url->scheme != "https")
            return fail_text("安装包下载被重定向到了非 HTTPS 地址");
        if (head.status < 200 || head.status > 299)
            return fail("下载安装包失败，OSS 返回 {}", net::status_text(head.status));
        // Compares only when both sizes are known. With 5000 expected and 4000 announced it fails
        // before a file exists; without a Content-Length the byte count in finish() has to catch
        // the difference.
        if (target.expected_size && head.content_length && *head.content_length != *target.expected_size)
            return fail("安装包大小不匹配：预期 {} 字节，OSS 返回 {} 字节", *target.expected_size, *head.content_length);
        // The server's figure wins and the expected size is the fallback. With neither, total
        // stays empty and progress events carry only the bytes written so far.
        total = head.content_length ? head.content_length : target.expected_size;
        std::error_code ec;
        // A second attempt by the same process at the same version meets the same file name, so
        // leftovers must go before the exclusive create. symlink_status() does not follow links,
        // so a dangling link is also found and removed, where status() would report it as not
        // found.
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
            if (auto removed = platform::remove_file(path); !removed)
                return fail("无法清理旧安装包：{}", removed.error());
        }
        auto opened = platform::create_file_exclusive(path);
        if (!opened)
            return fail("无法创建临时安装包：{}", opened.error());
        file = std::move(*opened);
        created = true;
        return {};
    };
    auto on_body = [&](std::string_view block) -> Result<void> {
        if (std::fwrite(block.data(), 1, block.size(), file.get()) != block.size())
            return fail("写入安装包失败：{}", os_error_text(errno));
        // The count is cumulative: blocks of 4096 and 1000 bytes report 4096, then 5096.
        written += block.size();
        events.emit_json_text(kUpdateProgressEvent, json::write_compact(model::UpdateDownloadProgress {written, total}));
        return {};
    };
    auto sent = client.get(target.url, on_head, on_body);
    // Wrapped in a lambda so that each failure inside it returns to the one cleanup below.
    auto finish = [&]() -> Result<void> {
        if (!sent) {
            switch (sent.error().stage) {
            case net::HttpFailure::Stage::Send:
                return fail("下载安装包失败：{}", net::transport_failure_text(net::kUpdateService, sent.error()));
            case net::HttpFailure::Stage::RedirectRefused:
                return fail_text("安装包下载被重定向到了非 HTTPS 地址");
            case net::HttpFailure::Stage::Body:
                return fail("读取安装包失败：{}", net::describe_failure(net::kUpdateService, sent.error()));
            // A refusal from on_head or on_body already carries a finished text, so it is passed
            // on without another prefix.
            case net::HttpFailure::Stage::Caller:
                return fail_text(sent.error().message);
            }
        }
        if (auto flushed = platform::flush_to_disk(file.get()); !flushed)
            return fail("保存安装包失败：{}", flushed.error());
        // Catches a transfer that ended early without an error, such as 4200 bytes written of 5000
        // expected.
        if (target.expected_size && written != *target.expected_size)
            return fail("安装包下载不完整：预期 {} 字节，实际 {} 字节", *target.expected_size, written);
        // release() gives up ownership first, otherwise the handle would be closed twice. The
        // result of fclose() matters because closing can still report a write error.
        if (std::fclose(file.release()) != 0)
            return fail("保存安装包失败：{}", os_error_text(errno));
        return {};
    };
    auto done = finish();
    if (!done) {
        // Close before removing, since Windows may refuse to delete an open file. If finish()
        // already released the handle, this does nothing.
        file.reset();
        if (created)
            remove_quietly(path);
    }
    return done;
}

// Returns the body untouched, raw bytes or base64; verify_installer_signature() tells the two
// apart.
Result<std::string> download_signature(net::HttpClient const& client, std::string const& installer_url)
{
    auto answer = client.get_small(signature_url(installer_url), kSignatureLimit);
    if (!answer) {
        if (answer.error().stage == net::HttpFailure::Stage::RedirectRefused)
            return fail_text("安装包签名下载被重定向到了非 HTTPS 地址");
        return fail("下载安装包签名失败：{}", net::describe_failure(net::kUpdateService, answer.error()));
    }
    auto const& [head, body] = *answer;
    auto final_url = net::parse_absolute_url(head.final_url);
    if (!final_url || final_url->scheme != "https")
        return fail_text("安装包签名下载被重定向到了非 HTTPS 地址");
    if (head.status < 200 || head.status > 299)
        return fail("下载安装包签名失败，服务返回 {}", net::status_text(head.status));
    return body;
}

}

// Missing values stay unset instead of failing here: check_address() reports an absent
// service_base and prepare_update_installer() an absent public_key, each when it is needed.
// temp_dir is not filled in, which selects private_temp_dir().
Result<DesktopUpdateConfig> desktop_update_config(platform::Machine const& machine)
{
    auto endpoints = TRY(net::load_endpoints(machine));
    DesktopUpdateConfig config;
    config.service_base = endpoints.desktopUpdate;
    if (endpoints.caFile)
        config.ca_file = *endpoints.caFile;
    if (std::string_view key = KORVEL_UPDATE_PUBLIC_KEY; !key.empty())
        config.public_key = std::string(key);
#ifdef KORVEL_TEST_HOOKS
    // The served page flows sign their installers with a key pair of their own. Only a build that carries the
    // tests takes that key from the environment, and only when none is built in; a shipped program never does.
    if (!config.public_key) {
        if (auto key = machine.environment->get("KORVEL_TEST_UPDATE_PUBLIC_KEY"); key && !key->empty())
            config.public_key = *key;
    }
#endif
    return config;
}

// The version ends up in a file name and in the check address, so path separators, spaces and the
// empty text are refused: "1.2.0-beta+3" passes, "1.2/0" does not.
Result<void> validate_version_text(std::string_view version)
{
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '+';
    };
    if (version.empty())
        return fail_text("版本号格式无效");
    for (char c : version)
        if (!allowed(c))
            return fail_text("版本号格式无效");
    return {};
}

Result<std::string> validate_update_url(std::string_view url)
{
    auto parsed = net::parse_absolute_url(url);
    if (!parsed)
        return fail("安装包地址无效：{}", parsed.error());
    if (parsed->scheme != "https")
        return fail_text("安装包必须使用 HTTPS 地址");
    return parsed->url;
}

// The process id keeps two running instances from writing to the same file.
std::string installer_file_name(std::string_view version)
{
    return fmt::format("mod-manager-update-{}-{}.exe", platform::current_process_id(), version);
}

std::string signature_url(std::string_view installer_url)
{
    // The suffix belongs to the path, so it goes in front of a query or fragment:
    // "setup.exe?part=2" becomes "setup.exe.sig?part=2". Appended at the end it would change the
    // query instead.
    auto end = installer_url.find_first_of("?#");
    if (end == std::string_view::npos)
        return std::string(installer_url) + ".sig";
    return fmt::format("{}.sig{}", installer_url.substr(0, end), installer_url.substr(end));
}

// Only reads the installer; on failure the caller has to delete it, as prepare_update_installer()
// does.
Result<void> verify_installer_signature(fs::path const& installer, std::string_view signature,
    std::string_view public_key_base64)
{
    auto key_bytes = crypto::decode_base64(public_key_base64, crypto::Base64Form::Forgiving);
    if (!key_bytes || key_bytes->size() != 32)
        return fail_text("更新签名公钥无效，无法安装更新。");
    std::string sig(signature);
    // Length alone decides the form. Base64 of 64 bytes has 88 characters, or 86 without padding,
    // so encoded text is not mistaken for a raw signature.
    if (sig.size() != 64) {
        auto decoded = crypto::decode_base64(signature, crypto::Base64Form::Forgiving);
        if (!decoded || decoded->size() != 64)
            return fail_text("安装包签名格式无效，已拒绝安装。");
        sig = std::move(*decoded);
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<unsigned char const*>(key_bytes->data()), key_bytes->size()));
    if (!key)
        return fail_text("更新签名公钥无效，无法安装更新。");
    auto mapped = platform::MappedFile::open(installer);
    if (!mapped)
        return fail("无法读取安装包：{}", mapped.error());
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing. OpenSSL offers only the
    // one-shot EVP_DigestVerify() for it, without update calls, which is why the file is mapped as
    // one block.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail_text("无法校验安装包签名。");
    int verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<unsigned char const*>(sig.data()), sig.size(),
        mapped->data(), mapped->size());
    // A mismatch gives 0 and other errors can give a negative value, so only exactly 1 counts as
    // success.
    if (verified != 1)
        return fail_text("安装包签名校验失败，已拒绝安装。");
    return {};
}

DesktopUpdater::DesktopUpdater(ConfigSource config)
    : m_config(std::move(config))
{
}

// A 204 answer clears the stored offer, while a failure at any step leaves the previous one in
// place.
Result<std::optional<UpdateInfo>> DesktopUpdater::check(std::string const& current_version)
{
    TRY(validate_version_text(current_version));
    auto config = TRY(m_config());
    auto address = TRY(check_address(config, current_version));
    auto client = TRY(update_http_client(config, kCheckTimeLimit, false));
    auto answer = client.get_small(address, kManifestLimit);
    if (!answer)
        return fail("检查更新失败：{}", net::describe_failure(net::kUpdateService, answer.error()));
    auto const& [head, body] = *answer;
    if (head.status == 204) {
        std::lock_guard lock(m_mutex);
        m_offer.reset();
        return std::optional<UpdateInfo> {};
    }
    if (head.status < 200 || head.status > 299)
        return fail("检查更新失败，服务返回 {}", net::status_text(head.status));
    // Tested before parsing so that a web page sent in place of the manifest gets its own message
    // and not a JSON error.
    if (net::is_web_page_body(body))
        return fail_text(net::web_page_answer_text(net::kUpdateService));
    auto manifest = json::read_text(json_codec(json::Tag<ApiUpdate> {}), body);
    if (!manifest)
        return fail("更新信息格式无效：{}", manifest.error());
    TRY(validate_update_url(manifest->url));
    TRY(validate_version_text(manifest->version));
    UpdateInfo info {manifest->version, manifest->url, manifest->notes, manifest->pub_date, manifest->file_size};
    // Locked only now, so the network request does not block a concurrent
    // prepare_update_installer(). info is copied into m_offer before it is moved into the result;
    // the other order would store a moved-from value.
    std::lock_guard lock(m_mutex);
    m_offer = info;
    return std::optional<UpdateInfo>(std::move(info));
}

Result<fs::path> DesktopUpdater::prepare_update_installer(EventSink& events, std::string const& url,
    std::string const& version, std::optional<std::uint64_t> expected_size)
{
    TRY(validate_version_text(version));
    TRY(validate_update_url(url));
    {
        // The inner scope releases the lock before the long download. A check() that finishes
        // meanwhile may replace m_offer without affecting this run.
        std::lock_guard lock(m_mutex);
        if (!m_offer || m_offer->url != url || m_offer->version != version)
            return fail_text("只能安装检查更新时提供的版本，请重新检查更新。");
    }
    auto config = TRY(m_config());
    // Tested before any transfer, since an installer could not be verified without the key.
    if (!config.public_key || config.public_key->empty())
        return fail_text("此版本未配置更新签名公钥，无法安装更新。");
    fs::path dir;
    if (config.temp_dir)
        dir = *config.temp_dir;
    else
        dir = TRY(platform::private_temp_dir());
    auto path = dir / installer_file_name(version);
    auto client = TRY(update_http_client(config, kDownloadTimeLimit, true));
    TRY(download_update_installer(client, events, {url, version, expected_size}, path));
    auto signature = download_signature(client, url);
    // A failed signature download is turned into a failed verification, so both cases share the
    // logging and the removal of the installer below.
    Result<void> verified = signature ? verify_installer_signature(path, *signature, *config.public_key)
                                      : Result<void>(Failure(signature.error()));
    if (!verified) {
        log::get("korvel_lib::desktop_shell")->warn("update installer refused: {}", log::outside(verified.error()));
        remove_quietly(path);
        return Failure(verified.error());
    }
    return path;
}

Result<void> launch_update_installer(platform::Processes const& processes, fs::path const& installer)
{
    // Only the start is checked; what spawn_windows_program() returns on success is dropped.
    auto started = processes.spawn_windows_program(installer, {"/S", "/R", "/UPDATE", "/ARGS"}, std::nullopt);
    if (!started)
        return fail("无法启动安装程序：{}", started.error());
    return {};
}

}
