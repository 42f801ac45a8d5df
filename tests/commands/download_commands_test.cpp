/*
 * Drives the mod download commands end to end: a dispatcher and its runtime fetch files from a
 * local mock server, and the tests check the answer, the emitted events and the game's mod folder.
 * The fixture keeps storage in a temporary tree and adds one user game, which the request bodies
 * name as "bar". A command call answers once the import has ended, while the background service
 * returns a task id at once and its outcome is seen by waiting for an event. The task id links the
 * two, since events of different tasks land in one shared sink and are filtered by it. One test
 * works on the task registry directly, without a dispatcher.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "ai/ai_tool_run.h"
#include "ai/background_downloads.h"
#include "base/async_runtime.h"
#include "base/log.h"
#include "call_helper.h"
#include "catalog/nexus_client.h"
#include "commands/download_services.h"
#include "downloads/download_import.h"
#include "library/mod_files.h"
#include "library/mod_operations.h"
#include "platform/temp_files.h"
#include "storage/desktop_settings.h"
#include "storage/write_locks.h"
#include "support/held_game_lock.h"
#include "support/archive_fixtures.h"
#include "support/log_capture.h"
#include "support/media_bytes.h"
#include "support/mock_http_server.h"
#include "support/range_file_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::commands {
namespace {

namespace fs = std::filesystem;

class RecordingOpener final : public platform::Opener {
public:
    Result<void> open(std::string const&) const override { return fail_text("not used"); }
    Result<void> show_in_file_manager(fs::path const& path) const override
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(path);
        return {};
    }

private:
    // The interface's methods are const, so the mutex and the list have to be mutable for a const
    // call to record a path.
    mutable std::mutex m_mutex;
    mutable std::vector<fs::path> m_shown;
};

// A unique file name per test run, so that the shared work folder never
// holds an earlier run's file of the same name.
std::string unique_name(std::string_view stem, std::string_view extension)
{
    // The clock separates one test run from the next, and the counter separates names made within
    // one clock tick. A stem "Pack" with extension "zip" gives "Pack-<ticks>-1.zip" on the first
    // call and a name ending in "-2.zip" on the next.
    static std::atomic<int> next {0};
    return fmt::format("{}-{}-{}.{}", stem, std::chrono::system_clock::now().time_since_epoch().count(), ++next,
        extension);
}

fs::path work_folder_file(std::string const& name)
{
    // Where a download of this name lies until it is imported. The tests look here to prove that
    // neither a finished nor a failed import leaves its file behind.
    return *platform::private_temp_dir() / downloads::kDownloadWorkFolderName / name;
}

class DownloadCommands : public ::testing::Test {
protected:
    DownloadCommands()
    {
        // Storage root and endpoints are set before machine() is taken and the dispatcher is made,
        // so that nothing is built from an environment without them.
        m_machine.environment().set("KORVEL_STORAGE_DIR", m_tree.path("root").string());
        // The mock stands for a configured service; a picture a page names anywhere else must be public.
        auto endpoints = m_tree.write("endpoints.json", fmt::format(R"({{"resourceHub":"{}"}})", m_server.base_url()));
        m_machine.environment().set("KORVEL_ENDPOINTS", endpoints.string());
        fs::create_directories(m_tree.path("root"));
        m_with_opener = m_machine.machine();
        m_with_opener.opener = m_opener;
        m_port = make_dispatcher(m_events, m_runtime, m_with_opener);
        // The display name and the storage key differ in case on purpose: requests address the
        // game as "bar", while its mods lie in the folder "Bar" that mods() returns. Without this
        // game the downloads would have nothing to import into.
        auto added = test::call(*m_port, "add_user_game", R"({"input":{"name":"Bar","modStorageKey":"bar"}})");
        EXPECT_FALSE(added.is_error()) << added.body;
    }
    ~DownloadCommands() override
    {
        // The dispatcher goes first so that no new call can start, then the runtime is stopped.
        // Both happen in the destructor's body, while the sink, the server and the tree that
        // running jobs may still use are alive.
        m_port.reset();
        m_runtime.stop();
    }

    fs::path mods() const { return m_tree.path("root/mods/Bar"); }

    void serve(std::string const& path, std::string bytes, std::string type = "application/octet-stream")
    {
        // The bytes are moved into the handler, which is then registered twice, so each route owns
        // its copy and the caller's string may go away. HEAD gets the same answer as GET, so a
        // size or type asked for beforehand agrees with the file.
        auto handler = [bytes = std::move(bytes), type](httplib::Request const&, httplib::Response& response) {
            response.set_content(bytes, type);
        };
        m_server.on("GET", path, handler);
        m_server.on("HEAD", path, handler);
    }

    // The archive holds the single entry data/a.txt; a test that finds this path below the mod's
    // folder knows that the zip was unpacked and not just copied.
    std::string zip_bytes(std::string const& name)
    {
        auto path = library::mod_files::write_zip(m_tree.path("zips/" + name), {{"data/a.txt", "alpha"}});
        return test::file_bytes(path);
    }

    // A null metadata or task id leaves its key out of the request instead of sending a JSON null.
    // A task id of blanks is a string and is sent as it is.
    std::string body(std::string const& url, nlohmann::json metadata = nullptr, nlohmann::json task_id = nullptr) const
    {
        nlohmann::json args {{"url", url}, {"gameId", "bar"}};
        if (!metadata.is_null())
            args["metadata"] = metadata;
        if (!task_id.is_null())
            args["taskId"] = task_id;
        return args.dump();
    }

    // The events of one task, by name.
    std::vector<test::RecordingEventSink::Event> events_of(std::string const& task_id) const
    {
        std::vector<test::RecordingEventSink::Event> found;
        for (auto const& event : m_events.events()) {
            // Parsing without exceptions turns a payload that is not JSON into a discarded value,
            // which is no object and is skipped. The sink's order is kept, so back() is the task's
            // latest event.
            auto payload = nlohmann::json::parse(event.payload_json, nullptr, false);
            if (payload.is_object() && payload.value("taskId", "") == task_id)
                found.push_back(event);
        }
        return found;
    }

    // Looks the mod up through get_game_mods, as a client would. For an unpacked archive the
    // fileName is the folder name without ".zip". A mod that is not listed gives a null value, on
    // which value() throws, so tests that are not sure of the record check is_object() first.
    nlohmann::json mod_record(std::string const& file_name)
    {
        auto listed = test::call(*m_port, "get_game_mods", R"({"gameId":"bar"})");
        EXPECT_FALSE(listed.is_error()) << listed.body;
        for (auto const& mod : nlohmann::json::parse(listed.body)) {
            if (mod.value("fileName", "") == file_name)
                return mod;
        }
        return nullptr;
    }

    // Polls because background work has no answer to wait on. With 2000 rounds of 10 ms it gives
    // up after roughly 20 seconds, so a missing event fails the test instead of hanging it.
    bool wait_for_event(std::string const& task_id, std::string const& name)
    {
        for (int i = 0; i < 2000; ++i) {
            for (auto const& event : events_of(task_id)) {
                if (event.name == name)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The order of these members matters: the machine's home is a path in the tree, so the tree
    // has to be built first, and the dispatcher comes last because it is made from the members
    // above it.
    test::TempTree m_tree;
    test::TestMachine m_machine {m_tree.path("home")};
    std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
    platform::Machine m_with_opener;
    test::RecordingEventSink m_events;
    test::MockHttpServer m_server;
    AsyncRuntime m_runtime;
    std::unique_ptr<Dispatcher> m_port;
};

// Both pictures are served with the same PNG bytes, so only the naming of the cover differs. An
// upper-case "PNG" ends as cover.png, and the svg ends as cover.jpg with its bytes unchanged.
TEST_F(DownloadCommands, ADownloadedArchiveBecomesAModWithThePagesDetails)
{
    struct Case {
        std::string image;
        std::string image_type;
        std::string cover;
    } const cases[] = {
        {"preview.PNG", "image/png", "cover.png"},
        {"preview.svg", "image/svg+xml", "cover.jpg"},
    };
    std::string const description = "第一行描述。\nA description long enough for the page.";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.image);
        auto const file = unique_name("Pack", "zip");
        serve("/files/" + file, zip_bytes(file));
        serve("/img/" + c.image, test::png_bytes(), c.image_type);
        auto const page = m_server.base_url() + "/mods/1";
        nlohmann::json metadata {{"name", "网页上的名字"}, {"description", description}, {"pageUrl", page},
            {"imageUrl", m_server.base_url() + "/img/" + c.image}};
        // Each case has its own id, "t-cover.png" and "t-cover.jpg"; with a shared one, events_of
        // would mix the stages of both rounds.
        auto const task = "t-" + c.cover;

        // The id is sent with blanks around it and has to come back trimmed, as a JSON string. The
        // events below are looked up by the trimmed form too.
        auto answer = test::call(*m_port, "download_mod_and_import",
            body(m_server.base_url() + "/files/" + file, metadata, "  " + task + " "));
        ASSERT_FALSE(answer.is_error()) << answer.body;
        EXPECT_EQ(answer.body, nlohmann::json(task).dump());

        auto const folder = fs::path(file).stem().string();
        auto record = mod_record(folder);
        ASSERT_TRUE(record.is_object()) << folder;
        EXPECT_EQ(record.value("name", ""), "网页上的名字");
        EXPECT_EQ(record.value("description", ""), description);
        auto const assets = mods() / folder / ".mod-manager-assets" / "web-preview";
        EXPECT_EQ(test::file_bytes(assets / "description.txt"), description);
        EXPECT_EQ(test::file_bytes(assets / c.cover), test::png_bytes());
        EXPECT_TRUE(fs::exists(mods() / folder / "data" / "a.txt"));
        EXPECT_FALSE(fs::exists(work_folder_file(file)));

        std::vector<std::string> stages;
        auto events = events_of(task);
        ASSERT_FALSE(events.empty());
        // The number of progress events depends on how the transfer is cut up, so neighbouring
        // equal stages are folded into one: A, B, B, B, C becomes A, B, C. The order of the stages
        // stays checked.
        for (auto const& event : events) {
            if (event.name != "mod-download-progress")
                continue;
            auto stage = nlohmann::json::parse(event.payload_json).at("stage").get<std::string>();
            if (stages.empty() || stages.back() != stage)
                stages.push_back(stage);
        }
        EXPECT_EQ(stages, (std::vector<std::string> {"下载中...", "下载中", "下载完成，正在导入..."}));
        EXPECT_EQ(events.back().name, "mod-downloaded");
        // Compared as raw text and not as parsed JSON, so the order of the keys is fixed as well:
        // taskId before gameId.
        EXPECT_EQ(events.back().payload_json, R"({"taskId":")" + task + R"(","gameId":"bar"})");
        EXPECT_EQ(std::ranges::count(events, std::string("mod-downloaded"), &test::RecordingEventSink::Event::name), 1);

        // The picture has to be requested with the mod's page as Referer, and that page is known
        // only from the pageUrl in the metadata.
        bool referred = false;
        for (auto const& request : m_server.requests())
            referred = referred || (request.path == "/img/" + c.image && request.header("Referer") == page);
        EXPECT_TRUE(referred);
    }
}

// The form of a recorded premium Nexus answer: the file name's blank as it is,
// a signed query after it. The same name written with "%20", or in Chinese,
// downloads the same way, and the mod is named by the decoded name.
TEST_F(DownloadCommands, AddressesAsTheServiceWritesThemBecomeModsNamedAsMeant)
{
    // Only the middle stem needs decoding: "Scrollable%20Storage-…" is requested as written, but
    // served and looked up as "Scrollable Storage-…". The other two are the same in both forms.
    // One replacement of three characters is enough because the stem holds a single "%20".
    for (std::string const stem : {"Scrollable Storage", "Scrollable%20Storage", "模组 包"}) {
        SCOPED_TRACE(stem);
        auto const written = unique_name(stem, "zip");
        auto decoded = written;
        if (auto at = decoded.find("%20"); at != std::string::npos)
            decoded.replace(at, 3, " ");
        // The mock reads the path decoded, as the service's server does.
        serve("/cdn/1704/" + decoded, zip_bytes(decoded));
        auto const url = m_server.base_url() + "/cdn/1704/" + written + "?md5=ab_c&expires=1700000000&user_id=7";
        // All three rounds use the same task id. This works because each call is answered, and its
        // task ended, before the next one starts.
        auto answer = test::call(*m_port, "download_mod_and_import", body(url, nullptr, "t-blank"));
        ASSERT_FALSE(answer.is_error()) << answer.body;
        auto const folder = fs::path(decoded).stem().string();
        EXPECT_TRUE(fs::exists(mods() / folder / "data" / "a.txt")) << folder;
        EXPECT_TRUE(mod_record(folder).is_object()) << folder;
    }
}

TEST_F(DownloadCommands, AFailedImportOrTransferEndsWithTheErrorEvent)
{
    auto const broken = unique_name("Broken", "zip");
    // The archive is damaged after it is written and only then read for serving. Its transfer
    // therefore succeeds and the failure comes from the import, which has to leave no mod folder,
    // although one entry is intact.
    auto damaged = library::mod_files::write_zip(m_tree.path("zips/" + broken), {{"ok.txt", "fine"}, {"bad.txt", "0123456789"}});
    test::break_last_zip_crc(damaged, "fine");
    serve("/files/" + broken, test::file_bytes(damaged));
    m_server.on("GET", "/files/missing.zip", [](auto const&, httplib::Response& response) { response.status = 404; });
    m_server.on("HEAD", "/files/missing.zip", [](auto const&, httplib::Response& response) { response.status = 404; });

    struct Case {
        std::string url;
        std::string task;
        // Without a text the wording is left open, and the test asks only that the error event
        // carries the same message as the answer. The refused address has a fixed text that
        // repeats the address.
        std::optional<std::string> text;
    } const cases[] = {
        {m_server.base_url() + "/files/" + broken, "t-import", std::nullopt},
        {m_server.base_url() + "/files/missing.zip", "t-transfer", std::nullopt},
        {"ftp://127.0.0.1/f.zip", "t-address", "下载地址无效（只支持 http/https）: ftp://127.0.0.1/f.zip"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.task);
        auto answer = test::call(*m_port, "download_mod_and_import", body(c.url, nullptr, c.task));
        ASSERT_TRUE(answer.is_error());
        if (c.text) {
            EXPECT_EQ(answer.body, *c.text);
        }
        auto events = events_of(c.task);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "mod-download-error");
        // Parsed before comparing, so key order is of no account here. The next check makes sure
        // that a failed task has not reported success as well.
        EXPECT_EQ(nlohmann::json::parse(events.back().payload_json), (nlohmann::json {{"taskId", c.task}, {"message", answer.body}}));
        EXPECT_EQ(std::ranges::count(events, std::string("mod-downloaded"), &test::RecordingEventSink::Event::name), 0);
    }
    EXPECT_FALSE(fs::exists(work_folder_file(broken)));
    EXPECT_FALSE(fs::exists(mods() / fs::path(broken).stem()));
}

TEST_F(DownloadCommands, ABlankOrMissingTaskIdGetsADownloadId)
{
    nlohmann::json const ids[] = {nullptr, "   "};
    for (auto const& id : ids) {
        auto const file = unique_name("Plain", "pak");
        serve("/files/" + file, "pak bytes");
        auto answer = test::call(*m_port, "download_mod_and_import", body(m_server.base_url() + "/files/" + file, nullptr, id));
        ASSERT_FALSE(answer.is_error()) << answer.body;
        auto task = nlohmann::json::parse(answer.body).get<std::string>();
        EXPECT_TRUE(task.starts_with("dl-")) << task;
        EXPECT_EQ(events_of(task).back().name, "mod-downloaded");
        EXPECT_TRUE(fs::exists(mods() / file));
    }
}

TEST_F(DownloadCommands, RunningDownloadsAreSteeredByTheirId)
{
    // The server holds the transfer back, so the download is sure to be running while the commands
    // below are tried. Waiting for the held request first makes certain that the task is already
    // registered.
    test::RangeFileServer files;
    files.serve("/slow.bin", {.size = 200'000});
    files.hold("/slow.bin", 1000);
    auto download = test::start(*m_port, "download_mod_and_import", body(files.url("/slow.bin"), nullptr, "t-slow"));
    ASSERT_TRUE(files.wait_held(1));

    auto answer = [&](std::string const& command, std::string const& id) {
        return test::call(*m_port, command, nlohmann::json {{"taskId", id}}.dump());
    };
    for (auto const* command : {"pause_download", "resume_download", "cancel_download", "open_download_folder"}) {
        EXPECT_EQ(answer(command, "t-none").body, "下载任务不存在") << command;
    }
    // Pausing twice gives the same answer as pausing once; "null" is the JSON answer of a command
    // that returns no value.
    EXPECT_EQ(answer("pause_download", "t-slow").body, "null");
    EXPECT_EQ(answer("pause_download", "t-slow").body, "null");
    EXPECT_EQ(answer("resume_download", "t-slow").body, "null");
    EXPECT_EQ(answer("open_download_folder", "t-slow").body, "文件尚未下载完成");
    // Paused once more so that the cancel meets a paused download. If cancelling did not end that
    // state, the get() below would never return.
    EXPECT_EQ(answer("pause_download", "t-slow").body, "null");
    EXPECT_EQ(answer("cancel_download", "t-slow").body, "null");
    // Released only after the cancel, so the file cannot have been completed first and the end has
    // to come from the cancel.
    files.release();

    auto ended = download.get();
    ASSERT_TRUE(ended.is_error());
    EXPECT_EQ(ended.body, "下载已取消");
    auto events = events_of("t-slow");
    EXPECT_EQ(events.back().name, "mod-download-error");
    EXPECT_EQ(nlohmann::json::parse(events.back().payload_json), (nlohmann::json {{"taskId", "t-slow"}, {"message", "下载已取消"}}));
    // By the time the download has answered, its task is out of the registry, so its id is treated
    // like one that never existed.
    for (auto const* command : {"pause_download", "resume_download", "cancel_download", "open_download_folder"}) {
        EXPECT_EQ(answer(command, "t-slow").body, "下载任务不存在") << command;
    }
}

TEST(DownloadFolder, TheFinishedFileIsShownWhileItsTaskIsListed)
{
    RecordingOpener opener;
    struct Failing final : platform::Opener {
        Result<void> open(std::string const&) const override { return fail_text("not used"); }
        Result<void> show_in_file_manager(fs::path const&) const override { return fail_text("no file manager"); }
    } failing;
    // A control is registered by hand, which allows each state to be tried without a transfer. No
    // path yet means not finished, "mod.zip" has no parent folder to show, and "/tmp/work/mod.zip"
    // has one. An opener's own error is kept behind a lead text.
    auto control = std::make_shared<downloads::DownloadTaskControl>();
    downloads::register_download_task("t-folder", control);
    EXPECT_EQ(downloads::open_download_folder("t-folder", opener).error(), "文件尚未下载完成");
    control->set_file_path("mod.zip");
    EXPECT_EQ(downloads::open_download_folder("t-folder", opener).error(), "无法识别文件目录");
    control->set_file_path("/tmp/work/mod.zip");
    EXPECT_TRUE(downloads::open_download_folder("t-folder", opener));
    EXPECT_EQ(downloads::open_download_folder("t-folder", failing).error(), "打开文件夹失败: no file manager");
    // The registry is reached through free functions and is not owned by this test, so the entry
    // is taken out again; the last check shows that lookups then fail.
    downloads::unregister_download_task("t-folder");
    EXPECT_EQ(downloads::open_download_folder("t-folder", opener).error(), "下载任务不存在");
}

TEST_F(DownloadCommands, TheMetadataStepWaitsForTheGamesLock)
{
    test::LogCapture logs;
    // The lock's messages are seen only at debug level. The logger is shared by the whole process,
    // so its old level is kept and put back later.
    auto logger = log::get("korvel_lib::mod_manager");
    auto const old_level = logger->level();
    logger->set_level(spdlog::level::debug);
    auto const file = unique_name("Locked", "zip");
    serve("/files/" + file, zip_bytes(file));
    // Two latches stop the download at a known point: the first tells that the picture was asked
    // for, the second keeps its answer back. The picture may be requested only once, as counting a
    // latch below zero is undefined.
    std::latch image_asked {1};
    std::latch image_free {1};
    m_server.on("GET", "/img/p.png", [&](auto const&, httplib::Response& response) {
        image_asked.count_down();
        image_free.wait();
        response.set_content(test::png_bytes(), "image/png");
    });
    nlohmann::json metadata {{"name", "锁后名字"}, {"imageUrl", m_server.base_url() + "/img/p.png"}};
    auto download = test::start(*m_port, "download_mod_and_import",
        body(m_server.base_url() + "/files/" + file, metadata, "t-locked"));
    image_asked.wait();

    auto const folder = fs::path(file).stem().string();
    {
        // Taken while the picture is still held back. If the download owned the game's lock during
        // the fetch, this line would wait forever, because the handler is freed only on the next
        // one.
        test::HeldGameLock held("bar");
        image_free.count_down();
        EXPECT_FALSE(logs.contains("korvel_lib::mod_manager", "operation=download_mod_and_import"));
    }
    auto answer = download.get();
    // The level is restored before the first assertion that can leave the test, so a failure here
    // does not change the logging of later tests.
    logger->set_level(old_level);
    ASSERT_FALSE(answer.is_error()) << answer.body;
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "operation=download_mod_and_import"));
    EXPECT_EQ(mod_record(folder).value("name", ""), "锁后名字");
    EXPECT_EQ(test::file_bytes(mods() / folder / ".mod-manager-assets" / "web-preview" / "cover.png"), test::png_bytes());
}

TEST_F(DownloadCommands, TheBackgroundServiceAnswersAtOnceAndReportsByEvents)
{
    test::LogCapture logs;
    auto service = make_background_downloads(m_runtime, m_with_opener, m_events);
    auto const file = unique_name("Background", "zip");
    serve("/files/" + file, zip_bytes(file));

    auto started = ai::start_download_with_auto_import(
        ai::background_download_starter(*service), m_server.base_url() + "/files/" + file, "bar", std::string("助手给的名字"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->starts_with("已开始下载并会自动入库（任务 dl-")) << *started;
    // Cuts the id out of the sentence: the text from "dl-" up to the full-width bracket, so "（任务
    // dl-7）" gives "dl-7". Searching for the whole bracket string keeps the cut on a character
    // boundary in UTF-8.
    auto task = started->substr(started->find("dl-"));
    task = task.substr(0, task.find("）"));
    ASSERT_TRUE(wait_for_event(task, "mod-downloaded"));
    EXPECT_EQ(mod_record(fs::path(file).stem().string()).value("name", ""), "助手给的名字");

    // A bad address is refused at once and no task id is given. A missing file is different: it is
    // accepted, gets an id, and fails later through an event.
    auto refused = ai::start_download_with_auto_import(ai::background_download_starter(*service), "ftp://127.0.0.1/x.zip", "bar", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "下载地址无效（只支持 http/https）: ftp://127.0.0.1/x.zip");

    m_server.on("GET", "/files/gone.zip", [](auto const&, httplib::Response& response) { response.status = 404; });
    m_server.on("HEAD", "/files/gone.zip", [](auto const&, httplib::Response& response) { response.status = 404; });
    auto failing = service->start_background_download(m_server.base_url() + "/files/gone.zip", "bar", {});
    ASSERT_TRUE(failing);
    ASSERT_TRUE(wait_for_event(*failing, "mod-download-error"));
    auto message = nlohmann::json::parse(events_of(*failing).back().payload_json).at("message").get<std::string>();
    // The log is read as soon as the event has arrived, so the check relies on the line being
    // written before the event is emitted.
    EXPECT_TRUE(logs.contains("korvel_lib::browse", "AI 触发的下载失败: " + message)) << logs.text();
}

// The assistant's download by Nexus mod id for a premium account: the file
// link from the REST interface goes to the one background service, and the
// file becomes a mod of the game.
TEST_F(DownloadCommands, TheAssistantsNexusDownloadOfAPremiumAccountBecomesAMod)
{
    auto service = make_background_downloads(m_runtime, m_with_opener, m_events);
    auto const file = unique_name("Premium", "zip");
    serve("/files/" + file, zip_bytes(file));
    auto const link = m_server.base_url() + "/files/" + file;
    // Two answers lead to the file: the list names file 5 as the primary one, and the link route
    // for that id returns the address on the mock server. The file id in the second path has to
    // match the list.
    m_server.on("GET", R"(/v1/games/skyrim/mods/12/files\.json)", [](auto const&, httplib::Response& response) {
        response.set_content(R"({"files":[{"file_id":5,"name":"Main","category_id":1,"is_primary":true}]})", "application/json");
    });
    m_server.on("GET", R"(/v1/games/skyrim/mods/12/files/5/download_link\.json)", [link](auto const&, httplib::Response& response) {
        // The nested braces build a list with one object in it; the innermost pairs are its keys
        // and values.
        response.set_content(nlohmann::json::array({{{"name", "CDN"}, {"short_name", "cdn"}, {"URI", link}}}).dump(), "application/json");
    });
    catalog::CatalogContext catalog_context;
    catalog_context.settings = storage::settings_places(m_with_opener);
    catalog_context.endpoints.nexusApi = m_server.base_url();
    catalog_context.endpoints.nexusWeb = "https://www.nexus.test";
    // The settings are loaded, changed and saved as a whole, so the other fields keep their
    // values. The key has to be stored before the tool runs, since it is passed in no other way.
    auto settings = storage::load_desktop_shell_settings(catalog_context.settings);
    ASSERT_TRUE(settings) << settings.error();
    settings->nexusApiKey = "premium-key";
    ASSERT_TRUE(storage::save_desktop_shell_settings(catalog_context.settings, *settings));

    ai::AiToolServices services;
    services.storage = storage::StorageContext::from(m_with_opener);
    services.nexus = {services.storage, catalog_context, ai::background_download_starter(*service), &m_events,
        "https://www.nexus.test"};
    // The ids are passed as text. Domain and mod id select the routes above, and together with the
    // web base they also form the page address that is checked in the answer.
    auto outcome = ai::execute_ai_write_tool(services, "download_nexus_mod_by_id",
        {{"domain", "skyrim"}, {"mod_id", "12"}, {"game_id", "bar"}, {"name", "助手给的名字"}});
    ASSERT_TRUE(outcome.ok) << outcome.text;
    ASSERT_TRUE(outcome.text.starts_with("已开始下载并会自动入库（任务 dl-")) << outcome.text;
    EXPECT_NE(outcome.text.find("mod 页面：https://www.nexus.test/skyrim/mods/12"), std::string::npos) << outcome.text;
    auto task = outcome.text.substr(outcome.text.find("dl-"));
    task = task.substr(0, task.find("）"));
    ASSERT_TRUE(wait_for_event(task, "mod-downloaded"));
    EXPECT_EQ(mod_record(fs::path(file).stem().string()).value("name", ""), "助手给的名字");
}

}
}
