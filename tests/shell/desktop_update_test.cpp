/*
 * Tests the updater against a local HTTPS server that plays both the update service and the
 * download host. check fetches the manifest and remembers the release; prepare_update_installer
 * then accepts only that release, streams it into the temporary folder with progress events, and
 * verifies its signature against a key made for the test. The updater asks for its configuration
 * through a lambda, so tests can change m_config between calls. The command tests send the same
 * steps through a Dispatcher, with a fake wine in place of the real one and a FakeHost recording
 * events and the exit.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/async_runtime.h"
#include "commands/dispatcher.h"
#include "model/codecs.h"
#include "shell/desktop_update.h"
#include "shell/host/fake_host.h"
#include "shell/shell_commands.h"
#include "support/mock_http_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::shell {
namespace {

namespace fs = std::filesystem;
using test::MockHttpServer;

constexpr char kServicePath[] = "/api/v1/desktop-releases/update";

std::string base64(std::string_view bytes)
{
    // Base64 turns every 3 bytes, or a rest of them, into 4 characters, and EVP_EncodeBlock adds a
    // NUL. For a 32-byte key that is 4 * 11 + 1 = 45.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so a key becomes 44 characters and a 64-byte
    // signature 88.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The maker's signing key, made for each test.
class SigningKey {
public:
    // The context is needed only while the key is made; the key itself belongs to this object
    // until the destructor frees it.
    SigningKey()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &m_key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // A copy would hold the same pointer, and both destructors would free it.
    SigningKey(SigningKey const&) = delete;
    SigningKey& operator=(SigningKey const&) = delete;

    std::string public_key_base64() const
    {
        // A raw Ed25519 public key is 32 bytes. size goes in as the room available and comes back
        // as the length written.
        std::string raw(32, '\0');
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char*>(raw.data()), &size);
        return base64(raw);
    }
    std::string sign(std::string_view message) const
    {
        std::string sig(64, '\0');
        std::size_t size = sig.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest argument must be null, and the message has
        // to be signed in one EVP_DigestSign call instead of piece by piece.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
            reinterpret_cast<unsigned char const*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }

private:
    EVP_PKEY* m_key = nullptr;
};

// Repeats the letters A to W. As 65536 leaves a remainder of 9 when divided by 23, a lost or
// swapped block would shift the pattern and show up when the file is compared.
std::string installer_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('A' + i % 23);
    return bytes;
}

// Gives each test its own server, key, temporary folder and configuration, already fitting
// together; a test then breaks the one part it is about.
class DesktopUpdate : public ::testing::Test {
protected:
    DesktopUpdate()
    {
        fs::create_directories(m_tree.path("tmp"));
        ::chmod(m_tree.path("tmp").c_str(), 0700);
        m_config.service_base = m_server.base_url() + kServicePath;
        m_config.ca_file = m_server.ca_certificate_path();
        m_config.public_key = m_key.public_key_base64();
        m_config.temp_dir = m_tree.path("tmp");
    }

    DesktopUpdater updater()
    {
        // Reads m_config at each call, so a change made after the updater exists still takes
        // effect. The updater must not outlive the fixture.
        return DesktopUpdater([this]() -> Result<DesktopUpdateConfig> { return m_config; });
    }

    // Used for the manifest and for the download call alike, because the updater compares the two
    // addresses.
    std::string installer_url() const { return m_server.base_url() + "/oss/korvel-2.8.0.exe"; }

    // The service offers 2.8.0; the installer and its signature are served.
    void offer(std::string const& body, std::optional<std::string> signature = std::nullopt)
    {
        m_server.on("GET", std::string(kServicePath) + "/windows/x86_64/.*", [this](auto const&, auto& res) {
            res.set_content(fmt::format(R"({{"version":"2.8.0","url":"{}","notes":"n"}})", installer_url()),
                "application/json");
        });
        // The handlers run after offer has returned, so they keep their own copy of the body and
        // signature.
        m_server.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) {
            res.set_content(body, "application/octet-stream");
        });
        // The signature covers the raw installer bytes and is served as base64 text; a test can
        // pass another text instead.
        auto sig = signature ? *signature : base64(m_key.sign(body));
        m_server.on("GET", "/oss/korvel-2.8.0.exe.sig", [sig](auto const&, auto& res) {
            res.set_content(sig, "text/plain");
        });
    }

    // The name contains the process id, so it is computed by the same function the updater uses
    // rather than written out.
    fs::path installer_path() const { return m_tree.path("tmp") / installer_file_name("2.8.0"); }

    test::TempTree m_tree;
    MockHttpServer m_server {MockHttpServer::Scheme::Https};
    SigningKey m_key;
    DesktopUpdateConfig m_config;
    test::RecordingEventSink m_events;
};

TEST_F(DesktopUpdate, VersionAndAddressTexts)
{
    for (auto bad : {"", " ", "2.7 0", "2.7.0\n", "版本", "2.7/0", "2.7.0?x"})
        EXPECT_EQ(validate_version_text(bad).error(), "版本号格式无效") << bad;
    EXPECT_TRUE(validate_version_text("2.8.0-beta.1+build7"));

    EXPECT_EQ(validate_update_url("http://x.example/a.exe").error(), "安装包必须使用 HTTPS 地址");
    EXPECT_TRUE(validate_update_url("HTTPS://x.example/a.exe"));
    // Only the beginning is compared, since the rest gives the reason found by the address parser.
    EXPECT_EQ(validate_update_url("a.exe").error().rfind("安装包地址无效：", 0), 0U) << validate_update_url("a.exe").error();

    EXPECT_EQ(signature_url("https://x/a.exe"), "https://x/a.exe.sig");
    // The suffix goes on the path, before the "?", so that the query string still follows
    // unchanged.
    EXPECT_EQ(signature_url("https://x/a.exe?Expires=1&Signature=s"), "https://x/a.exe.sig?Expires=1&Signature=s");
    EXPECT_EQ(installer_file_name("2.8.0"), fmt::format("mod-manager-update-{}-2.8.0.exe", ::getpid()));
}

TEST_F(DesktopUpdate, CheckAsksTheServiceAndReadsItsManifest)
{
    struct Case {
        int status;
        std::string body;
        std::string expected; // the answer as JSON, or the error text
    };
    // 204 means there is no update and gives null. The service's pub_date and file_size come out
    // as pubDate and fileSize, null if absent, and unknown fields are dropped. notes may be empty
    // but not missing: that error is placed at the closing brace, character 53, while the
    // duplicate is reported where the second "version" key ends, at 19 + 9 = 28.
    std::vector<Case> const cases {
        {204, "", "null"},
        {200, R"({"version":"2.8.0","url":"https://cdn.example/k.exe","notes":"修复","pub_date":"2026-12-01","file_size":12,"extra":1})",
            R"({"version":"2.8.0","url":"https://cdn.example/k.exe","notes":"修复","pubDate":"2026-12-01","fileSize":12})"},
        {200, R"({"version":"2.8.0","url":"https://cdn.example/k.exe","notes":""})",
            R"({"version":"2.8.0","url":"https://cdn.example/k.exe","notes":"","pubDate":null,"fileSize":null})"},
        {200, R"({"version":"2.8.0","url":"https://cdn.example/k.exe"})", "更新信息格式无效：missing field `notes` at line 1 column 53"},
        {200, R"({"version":"2.8.0","version":"2.9","url":"https://c/k.exe","notes":""})",
            "更新信息格式无效：duplicate field `version` at line 1 column 28"},
        {200, R"({"version":"2.8.0","url":"http://cdn.example/k.exe","notes":""})", "安装包必须使用 HTTPS 地址"},
        {200, R"({"version":"2.8 0","url":"https://cdn.example/k.exe","notes":""})", "版本号格式无效"},
        {200, "not json", "更新信息格式无效：expected ident at line 1 column 2"},
        {404, "gone", "检查更新失败，服务返回 404 Not Found"},
        {503, "", "检查更新失败，服务返回 503 Service Unavailable"},
    };
    for (auto const& c : cases) {
        // Each case registers the same path again and relies on the newest handler answering. The
        // pattern escapes the dots so they match only themselves.
        m_server.on("GET", std::string(kServicePath) + "/windows/x86_64/2\\.7\\.0", [&c](auto const&, auto& res) {
            res.status = c.status;
            if (!c.body.empty())
                res.set_content(c.body, "application/json");
        });
        auto up = updater();
        auto answer = up.check("2.7.0");
        // An answer has three outcomes: a manifest, no update, or an error text. They are
        // flattened into one string so a single column can hold what is expected.
        std::string got = answer ? (*answer ? json::write_compact(**answer) : "null") : answer.error();
        EXPECT_EQ(got, c.expected) << c.status << " " << c.body;
    }
    auto sent = m_server.requests().at(0);
    EXPECT_EQ(sent.target, std::string(kServicePath) + "/windows/x86_64/2.7.0?channel=stable");
    EXPECT_EQ(sent.header("User-Agent"), "korvel/2.7.0");

    // Refused before anything is sent.
    m_server.clear_requests();
    // A bad version and a missing service address are both refused locally; the zero count at the
    // end covers the two together.
    EXPECT_EQ(updater().check("2.7 0").error(), "版本号格式无效");
    m_config.service_base.reset();
    EXPECT_EQ(updater().check("2.7.0").error(), "未配置更新服务地址，无法检查更新。");
    EXPECT_EQ(m_server.request_count(), 0U);
}

TEST_F(DesktopUpdate, CheckThatCannotReachTheServiceSaysSo)
{
    m_config.ca_file.reset(); // the test certificate is not trusted by the system
    // The connection reaches the server but the handshake fails, so the text must speak of
    // certificates and not of a service that is down.
    auto answer = updater().check("2.7.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
        "检查更新失败：与 更新服务器（127.0.0.1）的安全连接被拒绝（证书或 TLS 握手失败），请检查系统时间、代理或网络是否被拦截。");
}

TEST_F(DesktopUpdate, InstallerStreamsWithProgressAndIsVerified)
{
    auto body = installer_bytes(200000);
    offer(body);
    auto up = updater();
    // Without this the download would be refused, as the updater takes only a release it was
    // offered itself.
    ASSERT_TRUE(up.check("2.7.0"));
    auto path = up.prepare_update_installer(m_events, installer_url(), "2.8.0", body.size());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, installer_path());
    EXPECT_EQ(m_tree.read(fs::relative(*path, m_tree.root()).string()), body);
    struct stat st { };
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask removes the file type bits. 0600 leaves the file to its owner, so no other account
    // can change it before it is started.
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    auto events = m_events.events();
    ASSERT_GE(events.size(), 4U); // 200,000 bytes in blocks of at most 65,536
    std::uint64_t last = 0;
    for (auto const& e : events) {
        EXPECT_EQ(e.name, kUpdateProgressEvent);
        auto p = nlohmann::json::parse(e.payload_json);
        // Checked on the raw text, because the parsed object sorts its keys and no longer shows
        // the order they were sent in.
        EXPECT_EQ(e.payload_json.find("{\"downloadedBytes\":"), 0U);
        EXPECT_EQ(p["totalBytes"], 200000);
        // The count must rise with every event, by no more than one block, and end exactly at the
        // file's size.
        auto now = p["downloadedBytes"].get<std::uint64_t>();
        EXPECT_GT(now, last);
        EXPECT_LE(now - last, 65536U);
        last = now;
    }
    EXPECT_EQ(last, 200000U);

    // Sizes are compared with what arrives, so no compressed transfer is asked for.
    for (auto const& r : m_server.requests())
        EXPECT_EQ(r.header("Accept-Encoding"), "") << r.path;

    // A second download of the same release replaces the first file.
    ASSERT_TRUE(up.prepare_update_installer(m_events, installer_url(), "2.8.0", std::nullopt));
}

// Whatever stage fails, no file may remain under the installer's name. Each case replaces one of
// the answers set up by offer and leaves the others in place.
TEST_F(DesktopUpdate, InstallerFailuresLeaveNoFile)
{
    auto body = installer_bytes(1000);
    struct Case {
        std::string name;
        std::function<void(MockHttpServer&)> serve;
        std::optional<std::uint64_t> expected_size;
        std::string error; // a prefix of the error text
    };
    // The content is copied into both lambdas, since the handler answers long after serve_body has
    // returned.
    auto serve_body = [](std::string content) {
        return [content](MockHttpServer& s) {
            s.on("GET", "/oss/korvel-2.8.0.exe", [content](auto const&, auto& res) { res.set_content(content, "application/x"); });
        };
    };
    // The first case sends 1000 bytes with that length in the header, so the expected 999 is
    // refused by comparing the two numbers.
    std::vector<Case> const cases {
        {"announced length differs", serve_body(body), 999, "安装包大小不匹配：预期 999 字节，OSS 返回 1000 字节"},
        {"status", [](MockHttpServer& s) {
             s.on("GET", "/oss/korvel-2.8.0.exe", [](auto const&, auto& res) { res.status = 403; });
         },
            std::nullopt, "下载安装包失败，OSS 返回 403 Forbidden"},
        {"truncated", [body](MockHttpServer& s) {
             s.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) {
                 // Promises 2000 bytes, sends 1000 and then gives up, so the transfer breaks off
                 // before the announced length is reached.
                 res.set_content_provider(body.size() * 2, "application/x", [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                     if (offset > 0)
                         return false;
                     sink.write(body.data(), body.size());
                     return true;
                 });
             });
         },
            std::nullopt, "读取安装包失败："},
        {"short without a length", [body](MockHttpServer& s) {
             s.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) {
                 // A chunked answer carries no length and ends properly here, so only counting the
                 // bytes received can reveal 1000 instead of 1500.
                 res.set_chunked_content_provider("application/x", [body](std::size_t, httplib::DataSink& sink) {
                     sink.write(body.data(), body.size());
                     sink.done();
                     return true;
                 });
             });
         },
            1500, "安装包下载不完整：预期 1500 字节，实际 1000 字节"},
        {"bad signature", [body](MockHttpServer& s) {
             s.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) { res.set_content(body, "application/x"); });
             s.on("GET", "/oss/korvel-2.8.0.exe.sig", [body](auto const&, auto& res) {
                 // The signature is well formed and covers the right bytes but comes from a
                 // different key, so only checking against the configured key can refuse it.
                 SigningKey other;
                 res.set_content(base64(other.sign(body)), "text/plain");
             });
         },
            std::nullopt, "安装包签名校验失败，已拒绝安装。"},
        {"tampered installer", [body](MockHttpServer& s) {
             // The signature from offer still covers the original body, so a single added byte has
             // to make it fail.
             s.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) { res.set_content(body + "x", "application/x"); });
         },
            std::nullopt, "安装包签名校验失败，已拒绝安装。"},
        {"no signature", [body](MockHttpServer& s) {
             s.on("GET", "/oss/korvel-2.8.0.exe", [body](auto const&, auto& res) { res.set_content(body, "application/x"); });
             s.on("GET", "/oss/korvel-2.8.0.exe.sig", [](auto const&, auto& res) { res.status = 404; });
         },
            std::nullopt, "下载安装包签名失败，服务返回 404 Not Found"},
    };
    for (auto const& c : cases) {
        // Must run before c.serve, whose handlers are meant to win over these.
        offer(body);
        c.serve(m_server);
        auto up = updater();
        ASSERT_TRUE(up.check("2.7.0"));
        auto path = up.prepare_update_installer(m_events, installer_url(), "2.8.0", c.expected_size);
        ASSERT_FALSE(path) << c.name;
        // A prefix test, because some messages end with a reason from the network library.
        EXPECT_EQ(path.error().rfind(c.error, 0), 0U) << c.name << ": " << path.error();
        // In the signature cases the download itself went through, so this also shows that a
        // rejected file doesn't stay behind.
        EXPECT_FALSE(fs::exists(installer_path())) << c.name;
    }
}

TEST_F(DesktopUpdate, RedirectToPlainHttpIsNotFollowed)
{
    MockHttpServer plain;
    // Answers every path with content, so following the redirect would work and be counted; the
    // zero below shows that the updater never connected.
    plain.on("GET", ".*", [](auto const&, auto& res) { res.set_content("evil", "application/x"); });
    offer("x");
    m_server.on("GET", "/oss/korvel-2.8.0.exe", [&plain](auto const&, auto& res) {
        res.set_redirect(plain.base_url() + "/k.exe");
    });
    auto up = updater();
    ASSERT_TRUE(up.check("2.7.0"));
    auto path = up.prepare_update_installer(m_events, installer_url(), "2.8.0", std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "安装包下载被重定向到了非 HTTPS 地址");
    EXPECT_EQ(plain.request_count(), 0U);
    EXPECT_FALSE(fs::exists(installer_path()));
}

TEST_F(DesktopUpdate, OnlyTheCheckedReleaseWithAKeyIsInstalled)
{
    offer("x");
    auto up = updater();
    // The address and version are right, but this updater has not been offered them by a check
    // yet.
    auto not_checked = up.prepare_update_installer(m_events, installer_url(), "2.8.0", std::nullopt);
    EXPECT_EQ(not_checked.error(), "只能安装检查更新时提供的版本，请重新检查更新。");
    ASSERT_TRUE(up.check("2.7.0"));
    auto elsewhere = up.prepare_update_installer(m_events, m_server.base_url() + "/other.exe", "2.8.0", std::nullopt);
    EXPECT_EQ(elsewhere.error(), "只能安装检查更新时提供的版本，请重新检查更新。");
    // The texts are validated before the release is compared, so a bad version or a plain http
    // address gets its own message instead of the general one.
    EXPECT_EQ(up.prepare_update_installer(m_events, installer_url(), "2.8 0", std::nullopt).error(), "版本号格式无效");
    EXPECT_EQ(up.prepare_update_installer(m_events, "http://x/a.exe", "2.8.0", std::nullopt).error(),
        "安装包必须使用 HTTPS 地址");

    // The same updater goes on being used, so the missing key is noticed only because the
    // configuration is asked for again on each call.
    m_config.public_key.reset();
    EXPECT_EQ(up.prepare_update_installer(m_events, installer_url(), "2.8.0", std::nullopt).error(),
        "此版本未配置更新签名公钥，无法安装更新。");
    // None of the refused calls may have fetched the installer; the check itself is the traffic
    // that is allowed.
    for (auto const& r : m_server.requests())
        EXPECT_NE(r.path, "/oss/korvel-2.8.0.exe");
}

// The whole command on the fake host: progress, then the installing event,
// then the installer (a fake wine on PATH records what it was given), then the
// exit request.
class DesktopUpdateCommand : public DesktopUpdate {
protected:
    DesktopUpdateCommand()
    {
        fs::create_directories(m_tree.path("bin"));
        // The search path holds this one folder only, so a wine installed on the test computer is
        // never found, and without install_fake_wine starting must fail.
        m_machine.environment().set("PATH", m_tree.path("bin").string());
        commands::HandlerRegistry handlers;
        // Registration must be finished before the registry is moved into the dispatcher on the
        // next line.
        register_desktop_update_commands(handlers, m_host, m_updater, m_machine.machine().processes);
        m_dispatcher = std::make_unique<commands::Dispatcher>(m_host, m_runtime, std::move(handlers));
    }

    void install_fake_wine(fs::path const& fifo)
    {
        // printf repeats its format for each argument, so every one ends in "|" and spaces inside
        // an argument would stay visible.
        m_tree.write("bin/wine", fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" > '{}'\n", fifo.string()));
        ::chmod(m_tree.path("bin/wine").c_str(), 0755);
    }

    test::TestMachine m_machine {m_tree.path("home")};
    FakeHost m_host;
    AsyncRuntime m_runtime;
    DesktopUpdater m_updater {[this]() -> Result<DesktopUpdateConfig> { return m_config; }};
    // Declared last and so destroyed first, before the runtime, updater and host that its handlers
    // work with.
    std::unique_ptr<commands::Dispatcher> m_dispatcher;
};

struct Answer {
    CommandAnswer::Kind kind;
    std::string body;
};

// Turns the callback of invoke into a plain return value, waiting up to 30 seconds. A call that
// never answers comes back as an error, so the test fails instead of hanging.
Answer call(CommandPort& port, std::string const& name, std::string body)
{
    // Shared with the callback, which may still run after the wait has timed out and this function
    // has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    port.invoke(name, std::move(body), CallOrigin::Page, [promise](CommandAnswer a) { promise->set_value({a.kind, a.body}); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {CommandAnswer::Kind::Error, "<no answer>"};
    return future.get();
}

TEST_F(DesktopUpdateCommand, InstallsAnnouncesStartsAndExits)
{
    // 70000 is more than one block of 65536, so there are at least two progress events before the
    // installing one, which makes the three expected below.
    auto body = installer_bytes(70000);
    offer(body);
    auto fifo = m_tree.path("installer-args");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the script runs: a writer on a fifo blocks until there is a reader, while a
    // non-blocking read end opens at once without a writer.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    install_fake_wine(fifo);

    auto checked = call(*m_dispatcher, "check_desktop_update", R"({"currentVersion":"2.7.0"})");
    ASSERT_EQ(checked.kind, CommandAnswer::Kind::Json) << checked.body;
    auto answer = call(*m_dispatcher, "download_and_install_desktop_update",
        fmt::format(R"({{"url":"{}","version":"2.8.0","expectedSize":70000}})", installer_url()));
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Json) << answer.body;
    EXPECT_EQ(answer.body, "null");

    // The installer ran with its update switches.
    pollfd pfd {reader, POLLIN, 0};
    // The answer doesn't wait for the started program to finish, so its arguments may arrive
    // later; 20 seconds is the limit.
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1);
    char buffer[4096] = {};
    auto n = ::read(reader, buffer, sizeof buffer - 1);
    ::close(reader);
    ASSERT_GT(n, 0);
    // The script's own name is not among its arguments, so the installer's path comes first,
    // followed by the four switches.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), installer_path().string() + "|/S|/R|/UPDATE|/ARGS|");

    auto events = m_host.events();
    ASSERT_GE(events.size(), 3U);
    // The installing event has to be the last one, after all progress, since the page gets nothing
    // more before the exit.
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string> {kUpdateInstallingEvent, "null"}));
    // Written as i + 1 < size so that the unsigned count is never reduced below zero.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].first, kUpdateProgressEvent);
    EXPECT_EQ(m_host.exit_code(), 0);
}

TEST_F(DesktopUpdateCommand, InstallerThatCannotStartKeepsTheProgramRunning)
{
    offer("installer");
    call(*m_dispatcher, "check_desktop_update", R"({"currentVersion":"2.7.0"})");
    // No fake wine was put on the path, so download and verification succeed and only the start
    // fails.
    auto answer = call(*m_dispatcher, "download_and_install_desktop_update",
        fmt::format(R"({{"url":"{}","version":"2.8.0"}})", installer_url()));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Error);
    EXPECT_EQ(answer.body, "无法启动安装程序：未找到 wine，无法在本系统上启动 Windows 程序。");
    // Exiting here would leave the user with neither the old program nor the new one, so the exit
    // is asked for only after a successful start.
    EXPECT_FALSE(m_host.exit_code());
    EXPECT_TRUE(fs::exists(installer_path()));

    for (auto size : {"-1", "1.5"}) {
        auto refused = call(*m_dispatcher, "download_and_install_desktop_update",
            fmt::format(R"({{"url":"{}","version":"2.8.0","expectedSize":{}}})", installer_url(), size));
        EXPECT_EQ(refused.kind, CommandAnswer::Kind::Error) << size;
    }
}

}
}

namespace korvel::shell {
namespace {

// Arguments are read before anything is asked of the network: a missing
// version, or an expected size that is not a whole non-negative number.
TEST_F(DesktopUpdateCommand, BadArgumentsAreRefusedBeforeAnyRequest)
{
    offer("installer");
    // Makes the release acceptable first, so that the arguments are the only reason left for a
    // refusal in the cases below.
    call(*m_dispatcher, "check_desktop_update", R"({"currentVersion":"2.7.0"})");
    // The check has already sent a request, so the comparison is against this count and not
    // against zero.
    auto const requests_before = m_server.requests().size();
    struct Case {
        char const* command;
        std::string body;
        char const* text;
    };
    Case const cases[] = {
        {"check_desktop_update", "{}",
            "invalid args `currentVersion` for command `check_desktop_update`: command check_desktop_update missing required key currentVersion"},
        {"download_and_install_desktop_update",
            fmt::format(R"({{"url":"{}","version":"2.8.0","expectedSize":-1}})", installer_url()),
            "invalid args `expectedSize` for command `download_and_install_desktop_update`: invalid value: integer `-1`, expected u64"},
        {"download_and_install_desktop_update",
            fmt::format(R"({{"url":"{}","version":"2.8.0","expectedSize":1.5}})", installer_url()),
            "invalid args `expectedSize` for command `download_and_install_desktop_update`: invalid type: floating point `1.5`, expected u64"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = call(*m_dispatcher, c.command, c.body);
        EXPECT_EQ(answer.kind, CommandAnswer::Kind::Error);
        // The full text is compared: it names the argument and the command, and tells a negative
        // number from a fractional one.
        EXPECT_EQ(answer.body, c.text);
    }
    EXPECT_EQ(m_server.requests().size(), requests_before);
    EXPECT_TRUE(m_host.events().empty());
    EXPECT_FALSE(m_host.exit_code());
    // Together with the unchanged request count this shows that the handler stopped before it
    // touched network, page or disk.
    EXPECT_FALSE(fs::exists(installer_path()));
}

// The addresses come from the machine's endpoints file, not the test program's.
TEST(DesktopUpdateConfig, ReadsTheMachinesEndpointsFile)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    auto file = tree.write("endpoints.json", R"({"desktopUpdate": "https://127.0.0.1:9/releases/update"})");
    // Set only in the TestMachine's environment, so code reading the real process environment
    // would not find it.
    machine.environment().set("KORVEL_ENDPOINTS", file.string());
    auto config = desktop_update_config(machine);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->service_base, "https://127.0.0.1:9/releases/update");
}

// A build with the tests takes the served flows' own public key from the environment.
TEST(DesktopUpdateConfig, TakesTheTestKeyFromTheEnvironmentInTestBuilds)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    // The endpoints file names no service, yet reading the configuration must still succeed; a
    // missing address is reported later, by check.
    machine.environment().set("KORVEL_ENDPOINTS", tree.write("endpoints.json", "{}").string());
    auto config = desktop_update_config(machine);
    ASSERT_TRUE(config) << config.error();
    // A key built into the program takes precedence, so the lines after this can't be tested in
    // such a build and are skipped.
    if (config->public_key)
        GTEST_SKIP() << "this build has a public key of its own, which the environment never replaces";
    machine.environment().set("KORVEL_TEST_UPDATE_PUBLIC_KEY", "");
    config = desktop_update_config(machine);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->public_key, std::nullopt);
    // The text is handed on exactly as it stands in the variable; it isn't decoded at this stage.
    machine.environment().set("KORVEL_TEST_UPDATE_PUBLIC_KEY", "MCowBQYDK2VwAyEA");
    config = desktop_update_config(machine);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->public_key, "MCowBQYDK2VwAyEA");
}

}
}
