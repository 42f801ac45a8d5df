/*
 * Drives a LoopbackHost over real HTTP and checks the status, headers and bytes of its answers.
 * The fixture runs the host's loop on a second thread, which counts as the main thread, while the
 * test body acts as the page through an httplib client. Commands end in EchoPort, which records
 * the thread and origin of the call and picks an answer by the command's name. Pages and assets
 * come from a small packed table, other files from temporary trees. Commands, events and local
 * files need the host's token; page addresses do not.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/crypto/digest.h"
#include "packed_fixture.h"
#include "shell/host/loopback_host.h"
#include "support/fifo.h"
#include "support/media_bytes.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

using namespace korvel;
using namespace korvel::shell;

namespace {

// Answers `echo` with its body and everything else as unknown, on whatever
// thread the host calls it; records that thread.
class EchoPort final : public CommandPort {
public:
    // Replies exactly once on each path. An unknown name comes back inside the error text, which
    // lets a test see that the name arrived as it was sent.
    void invoke(std::string const& name, std::string body, CallOrigin origin, CommandReply reply) override
    {
        // Both fields are set before any reply, because a reply lets the HTTP answer go out and
        // the test thread reads them once it has that answer.
        thread = std::this_thread::get_id();
        last_origin = origin;
        if (name == "echo")
            return reply(CommandAnswer::json(body));
        // The explicit length keeps the leading zero byte, where a plain C string would end at
        // once.
        if (name == "bytes")
            return reply(CommandAnswer::bytes(std::string("\x00\xff", 2)));
        // The body names the file to answer with.
        if (name == "file")
            return reply(CommandAnswer::file(body, "application/octet-stream", 0));
        // A late answer from another thread, as the asynchronous frame gives.
        if (name == "later")
            return std::thread([reply] { reply(CommandAnswer::json("\"done\"")); }).detach();
        reply(CommandAnswer::error("Command " + name + " not found"));
    }
    std::thread::id thread;
    // Starts as Backend, so that a test finding Page knows the host passed it.
    CallOrigin last_origin = CallOrigin::Backend;
};

// Gives each test a running host of its own. Members are built in the order they are declared, and
// the later ones use the earlier: the packed table needs engine_binary, the machine needs the
// home, and the host needs both the table and the machine's folders.
class LoopbackHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port and the storage root are in place before the host starts, so the first request
        // already finds them.
        host.set_command_port(port);
        host.set_storage_root_source([root = home.path("storage")]() -> Result<std::filesystem::path> { return root; });
        // Port 0 lets the system pick a free one, so hosts running side by side do not collide;
        // client() reads the chosen port back.
        ASSERT_TRUE(host.start(0));
        loop = std::thread([this] { code = host.run(); });
        // Kept apart from `loop` for the tests that compare it with the thread a call ran on.
        loop_thread = loop.get_id();
    }
    void TearDown() override
    {
        // Ends run() so that the join can return. The join must come before the members go, since
        // the loop still uses the host and the port, and destroying a joinable thread ends the
        // program.
        host.exit(0);
        loop.join();
    }
    // With the read timeout a host that stays silent for 10 seconds gives an empty result, so the
    // ASSERT_TRUE on a response catches a missing answer, not a bad status.
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", host.port());
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers token() const { return {{"X-Korvel-Token", host.token()}}; }

    // The 8 bytes of a WebAssembly header, with the length given because of the zeros, then
    // filler: 100008 bytes in all.
    std::string const engine_binary = std::string("\0asm\x01\0\0\0", 8) + std::string(100000, '\x7f');
    // The second list names the engine again. The tests expect that asset without a content
    // encoding, while app.js goes out as brotli.
    test::PackedFixture fixture {{{"/index.html", "<html><head><title>boot</title></head><body>正在启动桌面运行环境...</body></html>"},
                                     {"/assets/app.js", "console.log(1)"}, {"/translate/worker/engine.wasm", engine_binary}},
        {"/translate/worker/engine.wasm"}};
    // Local files are looked up against a home of the test's own.
    test::TempTree home;
    test::TestMachine machine {home.path("home")};
    LoopbackHost host {fixture.table(), machine.machine().folders};
    EchoPort port;
    std::thread loop;
    std::thread::id loop_thread;
    int code = -1;
};

}

// Of the four addresses only /index.html is in the packed table. The others are the page's own
// routes and must answer with the same document, so that loading one of them directly works.
TEST_F(LoopbackHostTest, AddressesOfThePageServeTheBootPageWithTheBridge)
{
    auto c = client();
    for (auto const* path : {"/", "/mods", "/games/", "/index.html"}) {
        auto response = c.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 200) << path;
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_NE(response->body.find("正在启动桌面运行环境..."), std::string::npos) << path;
        // The bridge comes first in <head>, before any page script.
        EXPECT_NE(response->body.find("<head><script>(function () {"), std::string::npos) << path;
    }
    // A path that is in the table gets its own content and type, not the boot page.
    auto script = c.Get("/assets/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(LoopbackHostTest, PackedAssetsGoOutAsTheirOwnBrotliBytesAndAnswersUncompressed)
{
    auto c = client();
    // Keeps the bytes as they came over the wire. Otherwise the client could decode the brotli
    // body itself, and the comparison with the packed bytes would fail.
    c.set_decompress(false);
    auto packed = fixture.table().match("/assets/app.js");
    ASSERT_TRUE(packed);
    // The expected body is the table's own compressed entry, so a match shows that the host sent
    // it on as it was packed.
    std::string const packed_bytes(reinterpret_cast<char const*>(packed->entry->data), packed->entry->compressed_size);

    auto brotli = c.Get("/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(brotli);
    EXPECT_EQ(brotli->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(brotli->body, packed_bytes);
    EXPECT_EQ(brotli->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    // Three ways of not taking brotli: another coding alone, an explicit refusal by q=0, and an
    // empty list. The second still contains the letters "br", so a mere search for them in the
    // header would be wrong.
    for (auto const* refusing : {"gzip", "br;q=0", ""}) {
        auto plain = c.Get("/assets/app.js", {{"Accept-Encoding", refusing}});
        ASSERT_TRUE(plain) << refusing;
        EXPECT_FALSE(plain->has_header("Content-Encoding")) << refusing;
        EXPECT_EQ(plain->body, "console.log(1)") << refusing;
    }

    // The page carries the bridge and the command answers are sent as they are.
    auto page = c.Get("/", {{"Accept-Encoding", "br"}});
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    EXPECT_NE(page->body.find("正在启动桌面运行环境..."), std::string::npos);
    auto headers = token();
    headers.emplace("Accept-Encoding", "br, gzip");
    // 2000 quoted names with commas and brackets make 22001 bytes of repetitive text, a body that
    // any compression by size would pick up.
    std::string const large = nlohmann::json(std::vector<std::string>(2000, "mod-name")).dump();
    auto answered = c.Post("/ipc/echo", headers, large, "application/json");
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->has_header("Content-Encoding"));
    EXPECT_EQ(answered->body, large);
}

// Tells a missing file from a route: the three names below end in an extension and must be 404,
// where /mods in the same table gets the page. A script or engine request answered with HTML would
// fail far from its cause.
TEST_F(LoopbackHostTest, AMissingFileIsNotFoundAndARawAssetGoesOutByteExactWithItsLength)
{
    auto c = client();
    c.set_decompress(false);
    for (auto const* missing : {"/assets/x.js", "/translate/worker/missing.wasm", "/favicon.ico"}) {
        auto response = c.Get(missing);
        ASSERT_TRUE(response) << missing;
        EXPECT_EQ(response->status, 404) << missing;
    }
    auto page = c.Get("/mods");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("正在启动桌面运行环境..."), std::string::npos);

    auto raw = c.Get("/translate/worker/engine.wasm", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 200);
    EXPECT_FALSE(raw->has_header("Content-Encoding"));
    EXPECT_EQ(raw->get_header_value("Content-Type"), "application/wasm");
    // The length is part of the contract for a raw asset: 100008, the size of the binary.
    EXPECT_EQ(raw->get_header_value("Content-Length"), std::to_string(engine_binary.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary.
    EXPECT_TRUE(raw->body == engine_binary);
}

// The four model files the user placed under the storage root, with the
// registry the page's engine reads first.
TEST_F(LoopbackHostTest, TheTranslationModelIsServedFromTheStorageRootAndNothingElseIs)
{
    auto c = client();
    // The storage root set in SetUp plus the fixed subfolder; the host's error texts must name
    // this same path.
    auto folder = home.path("storage/translate-models/enzh");
    // Uses EXPECT because ASSERT returns without a value and cannot stand in a lambda that returns
    // one. The "{}" lets the test go on to clear failures when no answer came.
    auto registry = [&] {
        auto response = c.Get("/translate/registry.json");
        EXPECT_TRUE(response && response->status == 200);
        return nlohmann::json::parse(response ? response->body : "{}");
    };
    // Without the model the registry still names all four, so that each one's absence is a 404 of its own.
    auto empty = registry();
    // The whole entry is compared, so without the file there is a name and no hash. The hash is
    // looked for below, once the files exist.
    EXPECT_EQ(empty["enzh"]["model"], nlohmann::json({{"name", "/translate/models/model.enzh.intgemm.alphas.bin"}}));
    EXPECT_EQ(empty["enzh"]["config"], nlohmann::json({{"gemm-precision", "int8shiftAlphaAll"}}));
    auto missing = c.Get("/translate/models/model.enzh.intgemm.alphas.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(missing->body, "离线翻译模型未安装：请把四个模型文件放进 " + folder.string());

    // Contents that break careless reading: a model of 70003 bytes ending in control bytes, a
    // vocabulary with a zero byte in the middle, and an empty one, which must still be served with
    // 200 and length 0.
    std::map<std::string, std::string> const files {
        {"model.enzh.intgemm.alphas.bin", std::string(70000, 'm') + std::string("\0\1\2", 3)},
        {"lex.50.50.enzh.s2t.bin", "lex"},
        {"srcvocab.enzh.spm", std::string("src\0vocab", 9)},
        {"trgvocab.enzh.spm", ""},
    };
    for (auto const& [name, content] : files)
        home.write("storage/translate-models/enzh/" + name, content);
    // Two baits for the refusals below: one file a level above the served folder, and one inside
    // it that is not on the list.
    home.write("storage/translate-models/secret.bin", "not a model");
    home.write("storage/translate-models/enzh/extra.bin", "not one of the four");
    auto listed = registry();
    for (auto const& [role, name] : {std::pair {"model", "model.enzh.intgemm.alphas.bin"}, {"lex", "lex.50.50.enzh.s2t.bin"},
             {"srcvocab", "srcvocab.enzh.spm"}, {"trgvocab", "trgvocab.enzh.spm"}}) {
        EXPECT_EQ(listed["enzh"][role]["expectedSha256Hash"], crypto::sha256_hex(files.at(name))) << role;
        auto response = c.Get(fmt::format("/translate/models/{}", name));
        ASSERT_TRUE(response) << name;
        EXPECT_EQ(response->status, 200) << name;
        EXPECT_EQ(response->get_header_value("Content-Length"), std::to_string(files.at(name).size())) << name;
        EXPECT_EQ(response->get_header_value("Content-Type"), "application/octet-stream") << name;
        EXPECT_TRUE(response->body == files.at(name)) << name;
    }
    // Near misses of a valid address: an unlisted name, a step upwards written plainly and with an
    // encoded slash, no name at all, and a listed name with a slash after it.
    for (auto const* refused : {"/translate/models/extra.bin", "/translate/models/../secret.bin", "/translate/models/..%2Fsecret.bin",
             "/translate/models/", "/translate/models/model.enzh.intgemm.alphas.bin/"}) {
        auto response = c.Get(refused);
        ASSERT_TRUE(response) << refused;
        EXPECT_EQ(response->status, 404) << refused;
        EXPECT_EQ(response->body.find("not a model"), std::string::npos) << refused;
    }

    // Nothing is reached through a link below the root, and a FIFO is never opened.
    std::filesystem::remove(folder / "lex.50.50.enzh.s2t.bin");
    // The link's target exists and can be read, so the 404 comes from its being a link and not
    // from a missing file.
    std::filesystem::create_symlink(home.path("storage/translate-models/secret.bin"), folder / "lex.50.50.enzh.s2t.bin");
    std::filesystem::remove(folder / "srcvocab.enzh.spm");
    // A plain open of a FIFO waits for a writer, and there is none here, so a host that opened it
    // would leave the request without an answer until the client gave up.
    ASSERT_TRUE(test::make_fifo(folder / "srcvocab.enzh.spm"));
    for (auto const* name : {"lex.50.50.enzh.s2t.bin", "srcvocab.enzh.spm"}) {
        auto response = c.Get(fmt::format("/translate/models/{}", name));
        ASSERT_TRUE(response) << name;
        EXPECT_EQ(response->status, 404) << name;
        // Compares the beginning alone, so the host may add the reason after the folder.
        EXPECT_TRUE(response->body.starts_with("离线翻译模型未安装：请把四个模型文件放进 " + folder.string())) << response->body;
    }
    // Now the folder itself becomes the link while the model behind it is an ordinary file, which
    // leaves a link in the middle of the path as the one thing to refuse. The real folder has to
    // move away first to free its name.
    std::filesystem::rename(home.path("storage/translate-models"), home.path("storage/elsewhere"));
    std::filesystem::create_directories(home.path("storage/translate-models"));
    std::filesystem::create_symlink(home.path("storage/elsewhere/enzh"), folder);
    auto linked = c.Get("/translate/models/model.enzh.intgemm.alphas.bin");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->status, 404);
}

TEST_F(LoopbackHostTest, CommandsNeedTheTokenAndRunOnTheMainThread)
{
    auto c = client();
    auto without = c.Post("/ipc/echo", "{}", "application/json");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 403);

    // As long as the real token, so that a check of the length alone would let it through.
    httplib::Headers wrong {{"X-Korvel-Token", std::string(host.token().size(), '0')}};
    auto with_wrong = c.Post("/ipc/echo", wrong, "{}", "application/json");
    ASSERT_TRUE(with_wrong);
    EXPECT_EQ(with_wrong->status, 403);

    auto answered = c.Post("/ipc/echo", token(), R"({"gameId":"g1"})", "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, R"({"gameId":"g1"})");
    EXPECT_EQ(answered->get_header_value("Content-Type"), "application/json");
    // The HTTP request is not handled on the test's thread, and the command must still have run on
    // the thread that is inside host.run().
    EXPECT_EQ(port.thread, loop_thread);
    EXPECT_EQ(port.last_origin, CallOrigin::Page);

    auto unknown = c.Post("/ipc/no_such", token(), "{}", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    // A command's error is status 400 with the text as a JSON string, which is why the body is
    // parsed before comparing.
    EXPECT_EQ(nlohmann::json::parse(unknown->body), "Command no_such not found");

    // A zero byte and 0xFF, which is not valid UTF-8, show that a byte answer passes through no
    // text conversion.
    auto bytes = c.Post("/ipc/bytes", token(), "", "application/octet-stream");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body, std::string("\x00\xff", 2));
    EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");

    // The reply comes from another thread and may come after invoke has returned, so the host has
    // to hold the request open until then.
    auto later = c.Post("/ipc/later", token(), "{}", "application/json");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "\"done\"");
}

TEST_F(LoopbackHostTest, HostHeaderMustBeTheLoopbackAddress)
{
    auto c = client();
    // Carries the right token as well, so the foreign Host value is the one reason left for the
    // 403. This is what a request looks like when a foreign name has been made to resolve to
    // 127.0.0.1.
    httplib::Headers rebinding {{"Host", "evil.example:80"}, {"X-Korvel-Token", host.token()}};
    auto page = c.Get("/", rebinding);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    auto command = c.Post("/ipc/echo", rebinding, "{}", "application/json");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, 403);
    // The name localhost with the right port is accepted too, and a page needs no token.
    httplib::Headers local {{"Host", "localhost:" + std::to_string(host.port())}};
    auto by_name = c.Get("/", local);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->status, 200);
}

TEST_F(LoopbackHostTest, PageEventsReachTheHandlerOnTheMainThread)
{
    std::promise<std::pair<std::string, std::string>> received;
    std::thread::id handler_thread;
    host.set_page_event_handler([&](std::string const& name, std::string payload) {
        // Written before the promise is set: the get() below then makes this value visible to the
        // test thread.
        handler_thread = std::this_thread::get_id();
        received.set_value({name, payload});
    });
    auto c = client();
    // Without the token the event must not reach the handler. It would also use up the promise,
    // which can be set once.
    EXPECT_EQ(c.Post("/ipc-event/desktop%3A%2F%2Ffrontend-ready", "null", "application/json")->status, 403);
    auto response = c.Post("/ipc-event/desktop%3A%2F%2Ffrontend-ready", token(), "null", "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Waits for the handler itself, since the HTTP answer does not have to mean that it has run
    // already.
    auto event = received.get_future().get();
    // The address carried the name percent-encoded, %3A%2F%2F for "://", and the handler gets it
    // decoded.
    EXPECT_EQ(event.first, "desktop://frontend-ready");
    EXPECT_EQ(event.second, "null");
    EXPECT_EQ(handler_thread, loop_thread);
}

TEST_F(LoopbackHostTest, BackEndEventsArriveOnTheEventStream)
{
    auto c = client();
    // The token stands in the query here because a browser's EventSource cannot send headers of
    // its own.
    auto refused = c.Get("/ipc-events?token=wrong");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);

    // Holds back the emit until the stream has greeted its reader; an event sent earlier could
    // find no one listening.
    std::latch connected(1);
    std::promise<std::string> frames;
    std::thread reader([&] {
        auto stream = client();
        std::string seen;
        // The greeting stays in `seen`, so later pieces would match it again, and counting a latch
        // below zero is undefined.
        bool greeted = false;
        stream.Get("/ipc-events?token=" + host.token(), [&](char const* data, std::size_t length) {
            // Pieces may be cut at any byte, so the searches run over all the text so far instead
            // of the newest piece.
            seen.append(data, length);
            if (!greeted && seen.find(": connected\n\n") != std::string::npos) {
                greeted = true;
                connected.count_down();
            }
            // The closing blank line ends a frame; without that test the data line could still be
            // incomplete.
            if (seen.find("event: mod-downloaded\n") != std::string::npos && seen.ends_with("\n\n")) {
                frames.set_value(seen);
                // Returning false makes the client drop the endless stream, which lets the reader
                // thread finish and be joined.
                return false;
            }
            return true;
        });
    });
    connected.wait();
    host.emit("mod-downloaded", nlohmann::json {{"taskId", "dl-1"}, {"gameId", "g"}});
    auto seen = frames.get_future().get();
    reader.join();
    // The keys come out as gameId, taskId although they were given the other way round, because
    // nlohmann's objects sort them.
    EXPECT_NE(seen.find("event: mod-downloaded\ndata: {\"gameId\":\"g\",\"taskId\":\"dl-1\"}\n\n"), std::string::npos) << seen;
}

// With no desktop window behind the host, a window operation succeeds and is written down, while a
// dialog has nobody to answer it and fails with the fixed text.
TEST_F(LoopbackHostTest, WindowOperationsAreRecordedAndDialogsNeedTheDesktop)
{
    auto c = client();
    auto minimize = c.Post("/ipc-host/window-minimize", token(), "{}", "application/json");
    ASSERT_TRUE(minimize);
    EXPECT_EQ(minimize->status, 200);
    auto dialog = c.Post("/ipc-host/dialog-open", token(), "{}", "application/json");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->status, 400);
    EXPECT_EQ(nlohmann::json::parse(dialog->body), kNeedsDesktopWindowText);
    auto operations = host.recorded_operations();
    // The body named no window, and the record carries "main".
    EXPECT_NE(std::find(operations.begin(), operations.end(), "window-minimize main"), operations.end());
}

// Answers posted in advance take the place of a user at the file dialog, first in, first out.
// Before they are enabled the address does not exist, even for a caller with the token.
TEST_F(LoopbackHostTest, TestDialogAnswersAreTakenInOrderOnlyWhenEnabled)
{
    auto c = client();
    auto post_answer = [&](std::string const& body) { return c.Post("/ipc-test/dialog-answer", token(), body, "application/json"); };
    auto open = [&] { return c.Post("/ipc-host/dialog-open", token(), "{\"options\":{}}", "application/json"); };

    auto refused = post_answer("\"/tmp/a.zip\"");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << "the queue is off unless the program was started for a test";

    host.enable_test_dialog_answers();
    auto no_token = c.Post("/ipc-test/dialog-answer", "\"/x\"", "application/json");
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 403);
    // A body that is not JSON must leave nothing in the queue, or it would come out below ahead of
    // the first good answer.
    auto bad = post_answer("{not json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // A single path, a list and null: each is handed back as the JSON text it was posted as.
    ASSERT_EQ(post_answer("\"/tmp/a.zip\"")->status, 200);
    ASSERT_EQ(post_answer("[\"/tmp/b\",\"/tmp/c\"]")->status, 200);
    ASSERT_EQ(post_answer("null")->status, 200);
    std::vector<std::string> answers;
    // Takes exactly as many answers as were posted, so that the fourth dialog finds the queue
    // empty.
    for (int i = 0; i < 3; ++i) {
        auto answer = open();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        answers.push_back(answer->body);
    }
    EXPECT_EQ(answers, (std::vector<std::string> {"\"/tmp/a.zip\"", "[\"/tmp/b\",\"/tmp/c\"]", "null"}));
    auto empty = open();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400) << "an empty queue answers as without one";
    EXPECT_EQ(nlohmann::json::parse(empty->body), kNeedsDesktopWindowText);
}

namespace {

// Bytes that differ at every offset a block boundary could land on, after the
// signature of their kind.
std::string media_bytes(std::size_t size, std::string const& signature)
{
    std::string bytes(size, '\0');
    // A xorshift generator with a fixed start: the same size and signature give the same bytes on
    // each run. The state must not be zero, since shifting and xoring would keep it zero for good.
    std::uint32_t state = 2463534242U;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    // Overwrites as many bytes as it inserts, so the size stays as asked while the signature fits
    // into it.
    bytes.replace(0, signature.size(), signature);
    return bytes;
}

// Encodes byte by byte, leaving letters, digits, slashes, dots and hyphens: "/tmp/clip one.mp4"
// becomes "/local-file//tmp/clip%20one.mp4?token=...". The double slash comes from the absolute
// path. The unsigned char keeps bytes above 127 in the range isalnum accepts.
std::string local_address(std::filesystem::path const& path, std::string const& token)
{
    std::string encoded;
    for (unsigned char c : path.string())
        encoded += std::isalnum(c) || c == '/' || c == '.' || c == '-' ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    return "/local-file/" + encoded + "?token=" + token;
}

}

TEST_F(LoopbackHostTest, FileAnswersAndLocalFilesAreStreamedWhole)
{
    test::TempTree tree;
    // 3158073 bytes: too many for one small buffer, and no multiple of a usual block size, so the
    // last piece is a partial one.
    auto const content = media_bytes(3 * 1024 * 1024 + 12345, test::mp4_bytes(""));
    auto video = tree.write("media/clip one.mp4", content);
    auto empty = tree.write("media/empty.png", "");
    auto c = client();

    auto answered = c.Post("/ipc/file", token(), video.string(), "application/octet-stream");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // The file answer keeps the type the command gave, whereas the same file fetched as a local
    // file below is called video/mp4.
    EXPECT_EQ(answered->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(answered->body.size(), content.size());
    EXPECT_TRUE(answered->body == content);

    auto local = c.Get(local_address(video, host.token()));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);
    EXPECT_EQ(local->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(local->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_TRUE(local->body == content);

    // No bytes are no picture, whatever the name says.
    auto nothing = c.Get(local_address(empty, host.token()));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 404);

    // A file answer whose file is gone by the time it is served is the call's error.
    auto gone = c.Post("/ipc/file", token(), tree.path("media/gone.mp4").string(), "application/octet-stream");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 400);
    // The error names the file, so the page can tell which one was missing.
    EXPECT_NE(nlohmann::json::parse(gone->body).get<std::string>().find("gone.mp4"), std::string::npos);

    auto without_token = c.Get(local_address(video, "0"));
    ASSERT_TRUE(without_token);
    EXPECT_EQ(without_token->status, 403);
}

TEST_F(LoopbackHostTest, LocalFilesAnswerRangesSoAVideoCanSeek)
{
    test::TempTree tree;
    // 2 MiB, so offsets run from 0 to 2097151; the refusals below start right after that.
    auto const content = media_bytes(2 * 1024 * 1024, test::webm_bytes(""));
    auto video = tree.write("clip.webm", content);
    auto c = client();
    struct Case {
        char const* range;
        std::size_t offset;
        std::size_t length;
    };
    // The first byte alone, a stretch that crosses 65536, an open end and a suffix. Both ends of a
    // range count: 65530-200000 is 200000 - 65530 + 1 = 134471 bytes, and -100 starts at 2097052.
    for (auto const& [range, offset, length] : {
             Case {"bytes=0-0", 0, 1},
             Case {"bytes=65530-200000", 65530, 134471},
             Case {"bytes=2000000-", 2000000, content.size() - 2000000},
             Case {"bytes=-100", content.size() - 100, 100},
         }) {
        auto part = c.Get(local_address(video, host.token()), {{"Range", range}});
        ASSERT_TRUE(part) << range;
        EXPECT_EQ(part->status, 206) << range;
        EXPECT_EQ(part->get_header_value("Content-Range"),
            fmt::format("bytes {}-{}/{}", offset, offset + length - 1, content.size()))
            << range;
        EXPECT_TRUE(part->body == content.substr(offset, length)) << range;
    }
    auto whole = c.Get(local_address(video, host.token()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole->get_header_value_count("Accept-Ranges"), 1U);

    // A range past the end is refused with the size, not answered with bytes that do not exist.
    for (auto const* past : {"bytes=2097152-", "bytes=3000000-3000010"}) {
        auto refused = c.Get(local_address(video, host.token()), {{"Range", past}});
        ASSERT_TRUE(refused) << past;
        EXPECT_EQ(refused->status, 416) << past;
        // The form with the star tells the client the real size, from which it can ask again.
        EXPECT_EQ(refused->get_header_value("Content-Range"), "bytes */2097152") << past;
        EXPECT_NE(nlohmann::json::parse(refused->body).get<std::string>().find("clip.webm"), std::string::npos) << past;
    }
    // Several ranges at once are answered with the whole file.
    auto several = c.Get(local_address(video, host.token()), {{"Range", "bytes=0-9,100-199"}});
    ASSERT_TRUE(several);
    EXPECT_EQ(several->status, 200);
    EXPECT_FALSE(several->has_header("Content-Range"));
    EXPECT_TRUE(several->body == content);
    // Error texts and command answers are never cut to a range.
    auto missing = c.Get(local_address(tree.path("gone.webm"), host.token()), {{"Range", "bytes=2-5"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(nlohmann::json::parse(missing->body).get<std::string>().find("gone.webm"), std::string::npos);
    auto headers = token();
    // The same file as above, but as a command's answer: the Range header is ignored, and the
    // status stays 200 with all the bytes.
    headers.emplace("Range", "bytes=0-0");
    auto answered = c.Post("/ipc/file", headers, video.string(), "application/octet-stream");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(answered->body == content);
}

TEST_F(LoopbackHostTest, TheEndpointsRecordIsAnsweredBeforeThePagesOwnPaths)
{
    // Some addresses end in a slash and some do not; the page must get them all without it. The
    // API address, the certificate file and the proxy are set to show that they are left out of
    // the answer.
    net::Endpoints full;
    full.nexusWeb = "http://127.0.0.1:9100/";
    full.nexusUsers = "http://127.0.0.1:9101";
    full.thunderstore = "http://127.0.0.1:9102";
    full.deepseekPlatform = "http://127.0.0.1:9103";
    full.contentBackend = "http://127.0.0.1:9104/";
    full.resourceHub = "https://hub.korvel.test/";
    full.communityForum = "https://forum.korvel.test";
    full.shareDrive = "https://drive.korvel.test";
    full.nexusApi = "http://127.0.0.1:9105";
    full.caFile = "/etc/private-ca.pem";
    full.browseProxy = "http://127.0.0.1:9106";
    // Two fields set. Of the others, those with a built-in address fall back to it, and the rest
    // are missing from the answer instead of being empty.
    net::Endpoints partial;
    partial.nexusWeb = "http://127.0.0.1:9100";
    partial.resourceHub = "https://hub.korvel.test";

    struct Case {
        char const* name;
        std::optional<net::Endpoints> record;
        nlohmann::json expected;
    };
    // The order matters: the first case needs a host that was given no record, and nothing takes a
    // record back. The empty one comes after the partial one to show that a new record replaces
    // the old, since resourceHub is gone again.
    Case const cases[] = {
        {"none set: the built-in record", std::nullopt,
            {{"nexusWeb", "https://www.nexusmods.com"}, {"nexusUsers", "https://users.nexusmods.com"},
                {"thunderstore", "https://thunderstore.io"}, {"deepseekPlatform", "https://platform.deepseek.com"}}},
        {"full", full,
            {{"nexusWeb", "http://127.0.0.1:9100"}, {"nexusUsers", "http://127.0.0.1:9101"},
                {"thunderstore", "http://127.0.0.1:9102"}, {"deepseekPlatform", "http://127.0.0.1:9103"},
                {"contentBackend", "http://127.0.0.1:9104"}, {"resourceHub", "https://hub.korvel.test"},
                {"communityForum", "https://forum.korvel.test"}, {"shareDrive", "https://drive.korvel.test"}}},
        {"partial", partial,
            {{"nexusWeb", "http://127.0.0.1:9100"}, {"nexusUsers", "https://users.nexusmods.com"},
                {"thunderstore", "https://thunderstore.io"}, {"deepseekPlatform", "https://platform.deepseek.com"},
                {"resourceHub", "https://hub.korvel.test"}}},
        {"empty", net::Endpoints {},
            {{"nexusWeb", "https://www.nexusmods.com"}, {"nexusUsers", "https://users.nexusmods.com"},
                {"thunderstore", "https://thunderstore.io"}, {"deepseekPlatform", "https://platform.deepseek.com"}}},
    };
    auto c = client();
    for (auto const& [name, record, expected] : cases) {
        if (record)
            host.set_page_endpoints(*record);
        // A query after the path must not turn the request into a page address.
        for (auto const* path : {"/endpoints.json", "/endpoints.json?x=1"}) {
            auto answer = c.Get(path);
            ASSERT_TRUE(answer) << name;
            EXPECT_EQ(answer->status, 200) << name;
            EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << name;
            // Keeps the browser from reusing a stored record after the endpoints have changed.
            EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store") << name;
            // Only the page's share: no other service, no certificates, no proxy.
            EXPECT_EQ(nlohmann::json::parse(answer->body), expected) << name << ": " << answer->body;
        }
    }
    // The record is the record's path only: every other address still loads the page.
    for (auto const* path : {"/endpoints", "/endpoints.json/x", "/browse-mods"}) {
        auto page = c.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("正在启动桌面运行环境..."), std::string::npos) << path;
    }
}
