// Hostile archives through a served korvel: import_mod and
// inspect_import_source answer one sentence, the mods folder holds exactly
// what the archive listed, and korvel's own memory stays small while the
// archive worker is stopped at its bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "support/archive_fixtures.h"
#include "support/temp_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// korvel --serve on the tree's storage root, ended when the test ends.
class Served {
public:
    // Starts the program with a pipe as its standard output and blocks until the first line
    // arrives, from which it takes the port and token. If that line holds no such address, port
    // stays 0, which the test asserts on before it sends anything.
    explicit Served(korvel::test::TempTree const& tree)
    {
        fs::create_directories(tree.path("run"));
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the write end as descriptor 1 and drops the read end, which belongs to
        // the test.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // These entries are the child's whole environment; nothing is inherited from the test run,
        // so storage, config, runtime and home folders all lie below the tree.
        std::vector<std::string> env_text = {"KORVEL_STORAGE_DIR=" + tree.path("storage").string(),
            "XDG_CONFIG_HOME=" + tree.path("config").string(), "XDG_RUNTIME_DIR=" + tree.path("run").string(),
            "HOME=" + tree.root().string(), "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        // The pointers lead into the strings of env_text, which must not change or go away before
        // posix_spawn has returned.
        for (auto& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string program = KORVEL_BINARY_DIR "/bin/korvel";
        char serve[] = "--serve";
        char* argv[] = {program.data(), serve, nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end is closed by now, so a program that exits without printing gives
        // end of file here and not an endless wait.
        m_out = fdopen(out[0], "r");
        char line[512] = {};
        std::string first = m_out && std::fgets(line, sizeof line, m_out) ? line : "";
        std::smatch match;
        if (std::regex_search(first, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
            port = std::stoi(match[1]);
            token = match[2];
        }
    }
    ~Served()
    {
        // Waiting after the signal reaps the child and makes sure it has stopped using the tree,
        // which is declared before this object and so removed after it.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        // The read end is closed only after the child has ended, because writing to a pipe without
        // a reader raises SIGPIPE.
        if (m_out)
            std::fclose(m_out);
    }
    // A copy would signal and reap the same process a second time and close the same stream twice.
    Served(Served const&) = delete;
    Served& operator=(Served const&) = delete;

    // The most memory the program has held so far.
    std::uint64_t peak_memory_kib() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // The kernel keeps the peak resident size in this line. stoull skips the blanks after
            // the six characters of the label and stops at the unit, so "VmHWM:  20480 kB" gives
            // 20480.
            if (line.starts_with("VmHWM:"))
                return std::stoull(line.substr(6));
        }
        return 0;
    }

    int port = 0;
    std::string token;

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

// Runs in the tree's root, so the archive and source paths in args are relative to it.
void seven_zip(korvel::test::TempTree const& tree, std::string const& args)
{
    ASSERT_EQ(std::system(("cd '" + tree.root().string() + "' && 7zz " + args + " >/dev/null 2>&1").c_str()), 0);
}

// Folders are told from files by a trailing slash, and the list is sorted because the iteration
// order is unspecified. A root that does not exist gives an empty list, so an absent work folder
// counts as empty.
std::vector<std::string> files_below(fs::path const& root)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // A prefix match, so names with a suffix after .mod-manager.db are left out too.
        if (!it->path().filename().string().starts_with(".mod-manager.db"))
            found.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}

TEST(ServedArchives, EveryRefusalIsOneSentenceAndNothingOfItStays)
{
    korvel::test::TempTree tree;
    std::string noise;
    // Takes the top byte of a product that wraps at 32 bits: i = 1 gives 158, i = 2 gives 60. The
    // bytes look random but are the same in each run.
    for (unsigned i = 0; i < 50000; ++i)
        noise.push_back(static_cast<char>((i * 2654435761u) >> 24));
    tree.write("src/big/a.bin", noise);
    // With -mhc=off the 7z header is stored uncompressed; the helper then changes the finished
    // archive.
    seven_zip(tree, "a -mhc=off -m0=lzma:d=64k huge.7z ./src/big/a.bin");
    korvel::test::ask_for_huge_dictionary(tree.path("huge.7z"));
    {
        int error = 0;
        zip_t* zip = zip_open(tree.path("damaged.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The last 0 leaves the buffers with the caller. libzip reads them only in zip_close,
        // which string literals outlive.
        for (auto const& [name, content] : {std::pair {"ok.txt", "fine"}, std::pair {"bad.txt", "0123456789"}})
            zip_file_add(zip, name, zip_source_buffer(zip, content, std::strlen(content), 0), 0);
        // The file is written here, so its checksum can be broken only afterwards.
        zip_close(zip);
        korvel::test::break_last_zip_crc(tree.path("damaged.zip"), "fine");
    }
    tree.write("src/Tar/Mod/a.txt", "alpha");
    seven_zip(tree, "a -ttar traversal.tar ./src/Tar/Mod/a.txt");
    {
        // A second entry named ../../evil.txt, appended as 7-Zip would not write it.
        std::string bytes = korvel::test::file_bytes(tree.path("traversal.tar"));
        std::size_t const end = 1024; // the one entry's header and its one data block
        // Copying the first entry's header keeps its size field, which stays right because the
        // data block is copied unchanged as well.
        std::string header = bytes.substr(0, 512);
        std::string name = "../../evil.txt";
        // The name field is the first 100 bytes; clearing it leaves the shorter new name ended by
        // a null.
        std::fill(header.begin(), header.begin() + 100, '\0');
        std::copy(name.begin(), name.end(), header.begin());
        // Tar defines the checksum as the sum of the header's bytes with the eight checksum bytes
        // taken as spaces, so they are blanked before summing.
        std::fill(header.begin() + 148, header.begin() + 156, ' ');
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        // Writes six octal digits and a null, leaving the eighth byte a space. The sum is at most
        // 512 * 255 = 130560, octal 377000, so six digits are enough.
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        std::string body = bytes.substr(512, 512);
        // What followed the first entry is cut off, so that the new entry comes before the end
        // marker of two zero blocks.
        bytes = bytes.substr(0, end) + header + body + std::string(1024, '\0');
        korvel::test::put_file_bytes(tree.path("traversal.tar"), bytes);
    }

    Served korvel(tree);
    ASSERT_GT(korvel.port, 0);
    httplib::Client client("127.0.0.1", korvel.port);
    client.set_read_timeout(120, 0);
    httplib::Headers token {{"X-Korvel-Token", korvel.token}};
    // Gives the HTTP status and the parsed body, or status 0 and null when no answer came.
    auto call = [&](std::string const& command, nlohmann::json const& args) {
        auto answer = client.Post("/ipc/" + command, token, args.dump(), "application/json");
        EXPECT_TRUE(answer) << command;
        return answer ? std::pair {answer->status, nlohmann::json::parse(answer->body)} : std::pair {0, nlohmann::json()};
    };
    // The storage key given here is the gameId of the later calls, while the mods folder is named
    // after the game.
    auto [added, game] = call("add_user_game", {{"input", {{"name", "Temp Quest"}, {"modStorageKey", "temp"}}}});
    ASSERT_EQ(added, 200) << game;
    auto mods = tree.path("storage/mods/Temp Quest");

    struct Case {
        std::string source;
        int status;
        std::string answer;
    } const cases[] = {
        {"huge.7z", 400, "压缩包解压占用资源超过安全上限，已停止。"},
        {"damaged.zip", 400, "压缩包内容损坏：bad.txt"},
        {"traversal.tar", 200, "压缩包模组已解压导入。已跳过不安全的条目：1 个。"},
    };
    for (auto const& c : cases) {
        auto [status, answer] = call("import_mod", {{"gameId", "temp"}, {"sourcePath", tree.path(c.source).string()}});
        EXPECT_EQ(status, c.status) << c.source << ": " << answer;
        // A success is an object with a message; a refusal is the bare sentence as a JSON string.
        EXPECT_EQ(status == 200 ? answer["message"] : answer, c.answer) << c.source;
        auto [seen, inspection] = call("inspect_import_source", {{"sourcePath", tree.path(c.source).string()}});
        if (c.status == 400) {
            EXPECT_EQ(seen, 400) << c.source;
            EXPECT_EQ(inspection, c.answer) << c.source;
        } else {
            EXPECT_EQ(seen, 200) << c.source << ": " << inspection;
        }
    }
    // Not even ok.txt, the undamaged entry of damaged.zip, has stayed. The skipped entry of
    // traversal.tar did not keep a.txt from being imported.
    EXPECT_EQ(files_below(mods),
        (std::vector<std::string> {"conflicts/", "conflicts/conflicts.json", "traversal/", "traversal/a.txt"}));
    EXPECT_FALSE(fs::exists(tree.path("evil.txt")));
    for (auto work : {"temp-archive-imports", "temp-import-inspection"})
        EXPECT_EQ(files_below(tree.path("storage") / work), std::vector<std::string> {}) << work;
    // The peak covers the whole life of the program, so it is read after the last call; the bound
    // is 307200 KiB.
    EXPECT_LT(korvel.peak_memory_kib(), 300u * 1024);
}
