// Extractions through the archive worker: the child's bounds, and that what
// the archive lists is what lands in the target, on every road.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "archive/extract.h"
#include "archive/texts.h"
#include "archive/worker.h"
#include "support/archive_fixtures.h"
#include "support/manual_clock.h"
#include "support/rar_writer.h"
#include "support/temp_tree.h"
#include "support/zip_writer.h"
#include "support/test_machine.h"

namespace korvel::archive {
namespace {

namespace fs = std::filesystem;

// One file of a ZIP to be made; it is stored uncompressed unless `method` says otherwise.
struct ZipItem {
    std::string name;
    std::string content;
    int method = ZIP_CM_STORE;
};

void write_zip(fs::path const& path, std::vector<ZipItem> const& items)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (auto const& item : items) {
        // libzip keeps a pointer to the content and reads it in zip_close, so `items` must not
        // change or go away before that.
        zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << item.name;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), item.method, 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

using test::ask_for_huge_dictionary;
using test::put_file_bytes;

std::string bytes_of(fs::path const& path)
{
    return test::file_bytes(path);
}

void put_bytes(fs::path const& path, std::string const& bytes)
{
    put_file_bytes(path, bytes);
}

// Overwrites four bytes in place, lowest first: 0x12345678 becomes 78 56 34 12. The string must
// already reach to `at + 4`; it is not extended.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Every local header (PK\3\4) and central entry (PK\1\2) of a one-entry
// ZIP gets a different uncompressed size.
void declare_zip_size(fs::path const& path, std::uint32_t value)
{
    // The compressed data stays as it is, so the entry unpacks to more or less than its headers
    // claim.
    std::string bytes = bytes_of(path);
    // The uncompressed size is 22 bytes into a local header and 24 into a central entry. The first
    // match of each signature is taken, which is why the archive may hold one entry only.
    for (auto [signature, size_at] : {std::pair {std::string("PK\x03\x04", 4), 22}, std::pair {std::string("PK\x01\x02", 4), 24}}) {
        auto at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos);
        put_u32(bytes, at + static_cast<std::size_t>(size_at), value);
    }
    put_bytes(path, bytes);
}

// The highest resident memory this process has had since it started, in KiB. A child's memory is
// not in it, but that of earlier tests in the same process is.
std::uint64_t own_peak_memory_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    }
    return 0;
}

// The bytes of entry `i` of the many-entry archives: each its own, of sizes
// from none to past the copy block, noise for the stored ones and text for
// the deflated.
ZipItem many_entry_item(int i)
{
    // Seven sizes, five folders and two methods run at different periods. Entry 4 is 200000 stored
    // bytes in part4, entry 6 is 1048579 stored bytes in part1, and entry 13 has the same size but
    // is deflated.
    static constexpr std::size_t kSizes[] = {0, 1, 700, 65536, 200000, 300000, (std::size_t(1) << 20) + 3};
    std::size_t const size = kSizes[static_cast<std::size_t>(i) % std::size(kSizes)];
    ZipItem item {"Mod/part" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".bin", "", ZIP_CM_STORE};
    item.content.resize(size);
    // The seed depends on `i`, so entries of equal size differ and a mix-up between them shows. It
    // must not be 0, as the shifts below would then yield nothing but zeros.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
    bool const text = i % 2 == 1;
    for (auto& c : item.content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Text uses the seven letters a to g, which deflate well; noise keeps the low byte of the
        // state.
        c = text ? static_cast<char>('a' + x % 7) : static_cast<char>(x);
    }
    if (text)
        item.method = ZIP_CM_DEFLATE;
    return item;
}

// Gives the named entry of a ZIP a wrong CRC-32 in its local and central headers.
void break_zip_crc_of(fs::path const& path, std::string const& name)
{
    std::string bytes = bytes_of(path);
    // Goes from one central entry to the next by searching for the signature, so the archive's
    // file data must not contain these four bytes.
    auto central = bytes.find(std::string("PK\x01\x02", 4));
    while (central != std::string::npos) {
        // Reads two bytes, lowest first. Going through uint8_t keeps bytes above 0x7F from turning
        // negative.
        auto get16 = [&](std::size_t at) { return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8; };
        // The name's length is at offset 28 of a central entry and the name itself at 46, after
        // the fixed part.
        std::size_t const name_size = get16(central + 28);
        if (bytes.compare(central + 46, name_size, name) == 0) {
            std::size_t local = 0;
            // The four bytes at offset 42 say where the local header begins. They are read from
            // the highest down, each step moving the earlier ones up by eight bits.
            for (int b = 3; b >= 0; --b)
                local = local << 8 | std::uint8_t(bytes[central + 42 + static_cast<std::size_t>(b)]);
            // Both copies of the checksum get the same wrong value, so the headers agree with each
            // other and disagree with the data alone.
            put_u32(bytes, central + 16, 0x12345678);
            put_u32(bytes, local + 14, 0x12345678);
            put_bytes(path, bytes);
            return;
        }
        // Continues after this entry's name; the search itself passes over any extra field or
        // comment.
        central = bytes.find(std::string("PK\x01\x02", 4), central + 46 + name_size);
    }
    FAIL() << "no entry " << name;
}

// Holds an ExtractSetup that runs extractions through the worker program, with its work folder
// inside the scratch tree. Tests that want the in-process road copy the setup and reset its
// `worker`.
class Worker : public ::testing::Test {
protected:
    Worker()
        : m_machine(m_tree.path("home"))
    {
        m_setup.machine = m_machine.machine();
        // Has to follow the assignment above, which replaces the whole machine and with it the
        // clock.
        m_setup.machine.clock = &m_clock;
        m_setup.work_root = m_tree.path("storage/temp-archive-imports");
        auto worker = worker_program(m_setup.machine);
        // EXPECT and not ASSERT, since a constructor cannot use the `return` that ASSERT brings.
        // The `if` keeps a missing worker from being dereferenced.
        EXPECT_TRUE(worker.has_value()) << worker.error();
        if (worker)
            m_setup.worker = *worker;
        // The setup holds a plain pointer, so copies of it made in a test write into this same
        // report.
        m_setup.report = &m_report;
    }

    // A missing folder and an empty one both give an empty list, so comparing with an empty list
    // accepts either.
    std::vector<std::string> files_below(fs::path const& root)
    {
        std::vector<std::string> found;
        if (!fs::exists(root))
            return found;
        for (auto const& entry : fs::recursive_directory_iterator(root)) {
            auto relative = fs::relative(entry.path(), root).string();
            found.push_back(entry.is_directory() ? relative + "/" : relative);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Returns a text, empty on success, instead of asserting, so it can also be used in lambdas
    // that return a path. It runs the 7zz on the test process's own PATH, not a fake set on
    // `m_machine`.
    std::string seven_zip(std::vector<std::string> const& args)
    {
        std::string command = "cd '" + m_tree.root().string() + "' && 7zz";
        for (auto const& arg : args)
            command += " '" + arg + "'";
        command += " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? "" : "7zz failed";
    }

    // A fake 7zz that lists `listing` and then ends well having written
    // `written` (a shell snippet run in its output folder).
    void fake_seven_zip(std::string const& listing, std::string const& written)
    {
        // The listing is put in single quotes and printed by `%s`, so its line breaks and dashes
        // stay as they are, but it must not contain a single quote. For extraction the script
        // looks for the argument that starts with `-o`, cuts off these two characters and changes
        // into the rest. The closing `exit 0` hides any failure of the snippet.
        auto fake = m_tree.write("fake/7zz",
            "#!/bin/sh\nif [ \"$1\" = l ]; then printf '%s' '" + listing
                + "'; exit 0; fi\nfor a; do case \"$a\" in -o*) cd \"${a#-o}\";; esac; done\n" + written + "\nexit 0\n");
        fs::permissions(fake, fs::perms::owner_all);
        // Replaces the machine's PATH, and the change lasts until a test sets it again.
        m_machine.environment().set("PATH", m_tree.path("fake").string());
    }

    // `m_machine` is built from a path in the tree, so the tree has to be declared before it.
    // `m_setup` points to the clock and the report, which live as long as the fixture.
    test::TempTree m_tree;
    test::ManualClock m_clock;
    test::TestMachine m_machine;
    ExtractSetup m_setup;
    ExtractReport m_report;
};

TEST_F(Worker, ExtractsIntoTheTargetAndLeavesNoWorkFolder)
{
    auto archive = m_tree.path("mod.zip");
    // The middle entry points out of the target. It is left out and named in the report while the
    // others are still extracted.
    write_zip(archive, {{"Mod/a.txt", "alpha"}, {"../evil.txt", "x"}, {"Mod/b.txt", "beta", ZIP_CM_DEFLATE}});
    auto target = m_tree.path("mods/Mod");
    auto done = extract_archive(archive, target, "zip", m_setup);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/a.txt", "Mod/b.txt"}));
    EXPECT_EQ(m_tree.read("mods/Mod/Mod/b.txt"), "beta");
    EXPECT_EQ(m_report.skipped, std::vector<std::string> {"../evil.txt"});
    // The target is `mods/Mod`, so `../evil.txt` taken literally would have ended up here.
    EXPECT_FALSE(fs::exists(m_tree.path("mods/evil.txt")));
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Worker, AHugeAllocationEndsTheChildNotUs)
{
    // A fixed sequence that looks random: the top byte of a multiplicative hash of the index.
    std::string noise;
    for (unsigned i = 0; i < 50000; ++i)
        noise.push_back(static_cast<char>((i * 2654435761u) >> 24));
    m_tree.write("src/a.bin", noise);
    // `-mhc=off` leaves the archive's header uncompressed, so the dictionary size recorded there
    // can be changed in the file. The real dictionary is just 64 KiB.
    ASSERT_EQ(seven_zip({"a", "-mhc=off", "-m0=lzma:d=64k", "huge.7z", "./src/a.bin"}), "");
    ask_for_huge_dictionary(m_tree.path("huge.7z"));
    // 512 MiB for the child's address space, which the altered dictionary size is meant to exceed.
    m_setup.child_limits.address_space_bytes = std::uint64_t {512} << 20;
    // A bound stops every road: no tool is offered the archive after it.
    auto fake = m_tree.write("tools/7zz", "#!/bin/sh\necho \"$@\" >> \"${0%/*}/calls\"\nexit 2\n");
    fs::permissions(fake, fs::perms::owner_all);
    m_machine.environment().set("PATH", m_tree.path("tools").string());
    auto target = m_tree.path("out");
    auto failed = extract_archive(m_tree.path("huge.7z"), target, "7z", m_setup);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), resource_limit_text());
    // Below 300 MiB for this process, which shows that the large allocation did not take place
    // here.
    EXPECT_LT(own_peak_memory_kib(), 300u * 1024);
    // The fake writes down each call, so this file would exist if the archive had been offered to
    // it.
    EXPECT_FALSE(fs::exists(m_tree.path("tools/calls")));
    EXPECT_EQ(files_below(target), std::vector<std::string> {});
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Worker, WhatIsListedIsWhatIsWritten)
{
    // `make` builds the archive and may also replace PATH by a fake tool, so it runs right before
    // the extraction it belongs to.
    struct Case {
        char const* label;
        std::function<fs::path()> make;
        char const* format;
        std::string error;
    };
    std::string text(5000, 'z');
    Case const cases[] = {
        {"crc", [&] {
             auto path = m_tree.path("crc.zip");
             // Both entries are stored; only the second one's CRC is wrong.
             write_zip(path, {{"ok.txt", "fine"}, {"bad.txt", "0123456789"}});
             test::break_last_zip_crc(path, "fine");
             return path;
         },
            "zip", "压缩包内容损坏：bad.txt"},
        {"size", [&] {
             auto path = m_tree.path("size.zip");
             write_zip(path, {{"big.txt", text, ZIP_CM_DEFLATE}});
             // The data unpacks to 5000 bytes while both headers now say 10.
             declare_zip_size(path, 10);
             return path;
         },
            "zip", "压缩包内容损坏：big.txt"},
        {"tool ends well with a file missing", [&] {
             // Two files are listed but one is written, and the tool still ends with 0. The exit
             // code alone would pass this.
             fake_seven_zip("----------\nPath = a.txt\nSize = 3\n\nPath = b.txt\nSize = 4\n", "printf abc > a.txt");
             return m_tree.write("pack.zipx", "anything");
         },
            "zipx", "压缩包内容损坏：b.txt"},
        {"tool writes a file short", [&] {
             // Three bytes are written where 30 were listed.
             fake_seven_zip("----------\nPath = a.txt\nSize = 30\n", "printf abc > a.txt");
             return m_tree.write("short.zipx", "anything");
         },
            "zipx", "压缩包内容损坏：a.txt"},
    };
    for (auto const& c : cases) {
        auto archive = c.make();
        auto target = m_tree.path(std::string("out-") + c.label);
        auto failed = extract_archive(archive, target, c.format, m_setup);
        ASSERT_FALSE(failed.has_value()) << c.label;
        // Only a part of the message is compared, since other text may stand around the cause.
        EXPECT_NE(failed.error().find(c.error), std::string::npos) << c.label << ": " << failed.error();
        // Files that came out well, such as `ok.txt` in the first case, must not reach the target
        // either.
        EXPECT_EQ(files_below(target), std::vector<std::string> {}) << c.label;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << c.label;
    }
}

TEST_F(Worker, EveryRoadRefusedIsOneSentenceWithTheMostSpecificCause)
{
    struct Case {
        char const* label;
        std::function<fs::path()> make;
        char const* format;
        std::string error;
    };
    // libarchive calls it damaged; 7-Zip lists its method and has no codec for it.
    auto zstd = [&] {
        return m_tree.write("zstd.7z", test::zstd_7z("Mod/readme.txt", std::string(70000, 'r')));
    };
    // A correct 7z signature followed by text: the format is recognised but nothing can be read,
    // so the outcome depends on what the external tool does.
    auto broken = [&](std::string const& name) {
        return m_tree.write(name, std::string("7z\xBC\xAF\x27\x1C", 6) + "not a 7z header at all");
    };
    Case const cases[] = {
        {"zstd", zstd, "7z", "压缩包使用了不支持的压缩方式（zstd），请用其他工具解压后导入文件夹。"},
        // Windows writes Deflate64 into large ZIPs; neither ZIP reader here has it.
        {"deflate64", [&] {
             return m_tree.write("d64.zip",
                 test::build_zip({{"Mod/readme.txt", "hello from the mod"}}, {test::ZipMethod::Deflate64}));
         },
            "zip", "压缩包使用了不支持的压缩方式（Deflate64），请用其他工具解压后导入文件夹。"},
        // A stored 7z with a byte of one file's data flipped: the entry is named.
        {"damaged entry", [&] {
             std::string noise;
             for (unsigned i = 0; i < 200000; ++i)
                 noise.push_back(static_cast<char>((i * 2654435761u) >> 24));
             m_tree.write("src/Mod/a.bin", noise);
             m_tree.write("src/Mod/r.txt", "hello");
             // Stored, not solid and with a plain header, so the files' bytes lie unchanged behind
             // the 32-byte start header. EXPECT is used because this lambda returns a value.
             EXPECT_EQ(seven_zip({"a", "-mhc=off", "-ms=off", "-m0=copy", "damaged.7z", "./src/Mod"}), "");
             std::string bytes = bytes_of(m_tree.path("damaged.7z"));
             // Position 1000 of the packed data belongs to `a.bin` whichever file comes first, as
             // `r.txt` has just 5 bytes. XOR with 0xFF changes the byte whatever it was.
             bytes[32 + 1000] = static_cast<char>(bytes[32 + 1000] ^ 0xFF);
             put_bytes(m_tree.path("damaged.7z"), bytes);
             return m_tree.path("damaged.7z");
         },
            "7z", "压缩包内容损坏：Mod/a.bin"},
        // A tool that lists nothing, or only a folder, and ends well has found nothing.
        {"tool lists nothing", [&] {
             fake_seven_zip("----------\n", "");
             return broken("nothing.7z");
         },
            "7z", "7z 解压失败：压缩包已损坏，无法读取。"},
        {"tool lists a junk folder", [&] {
             fake_seven_zip("----------\nPath = xyz\nFolder = +\n", "mkdir xyz");
             return broken("junk.7z");
         },
            "7z", "7z 解压失败：压缩包已损坏，无法读取。"},
        // What a tool wrote beyond its listing is no entry of the archive.
        {"tool writes what it did not list", [&] {
             // `b.txt` is written without having been listed, and the message names it although
             // `a.txt` is complete.
             fake_seven_zip("----------\nPath = a.txt\nSize = 3\n", "printf abc > a.txt; printf x > b.txt");
             return broken("stray.7z");
         },
            "7z", "压缩包内容损坏：b.txt"},
    };
    for (auto const& c : cases) {
        // Some cases put a fake 7zz on PATH, so each round first goes back to the installed tools.
        // This has to come before `make`, which may set the fake.
        m_machine.environment().set("PATH", "/usr/bin");
        auto archive = c.make();
        auto target = m_tree.path(std::string("out-") + c.label);
        auto failed = extract_archive(archive, target, c.format, m_setup);
        ASSERT_FALSE(failed.has_value()) << c.label;
        // The whole message is compared: there must be one sentence, without the texts of other
        // attempts around it.
        EXPECT_EQ(failed.error(), c.error) << c.label;
        EXPECT_EQ(files_below(target), std::vector<std::string> {}) << c.label;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << c.label;
    }
}

TEST_F(Worker, ZipVariantsThatStandardToolsRead)
{
    m_tree.write("src/Mod/readme.txt", "hello from the mod");
    m_tree.write("src/Mod/data/x.pak", std::string(20000, 'p'));
    struct Case {
        std::string name;
        std::function<void(fs::path const&)> make;
    };
    auto by_seven_zip = [&](std::string method) {
        // `method` is captured by value because the returned function runs long after
        // `by_seven_zip` has ended. It returns void, so ASSERT can be used inside.
        return [this, method](fs::path const& path) {
            ASSERT_EQ(seven_zip({"a", "-tzip", "-mm=" + method, path.string(), "./src/Mod"}), "");
        };
    };
    // Methods and sizes no tool here writes: the test's own ZIP writer.
    auto by_writer = [&](test::ZipWriterOptions options) {
        // Copies the options for the same reason: the table keeps these functions until the loop
        // below calls them.
        return [this, options](fs::path const& path) {
            put_bytes(path,
                test::build_zip({{"Mod/readme.txt", "hello from the mod"}, {"Mod/data/x.pak", std::string(20000, 'p')}},
                    options));
        };
    };
    // 2^32, so a size moved by this amount is unchanged in its low 32 bits and differs only for a
    // reader that looks at all 64.
    std::uint64_t const four_gib = std::uint64_t {1} << 32;
    Case const cases[] = {
        {"zstd.zip", by_writer({test::ZipMethod::Zstd})},
        {"xz.zip", by_writer({test::ZipMethod::Xz})},
        // The central directory's sizes 4 GiB off those of the local headers.
        {"size-off.zip", by_writer({test::ZipMethod::Deflate, four_gib})},
        {"sizes-off.zip", by_writer({test::ZipMethod::Deflate, four_gib, four_gib})},
        // The Zip64 end record's directory size 4 GiB off (the plain end
        // record defers to it): bsdtar reads the entries all the same.
        {"directory-size-off.zip", [&](fs::path const& path) {
             std::string bytes = test::build_zip(
                 {{"Mod/readme.txt", "hello from the mod"}, {"Mod/data/x.pak", std::string(20000, 'p')}}, {});
             // Searched from the back because the end record is the last thing in the file.
             auto end = bytes.rfind(std::string("PK\x05\x06", 4));
             ASSERT_NE(end, std::string::npos);
             // Reads a little-endian number from the highest byte down.
             auto field = [&](std::size_t at, std::size_t width) {
                 std::uint64_t value = 0;
                 for (std::size_t i = width; i-- > 0;)
                     value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
                 return value;
             };
             auto put = [](std::string& out, std::uint64_t value, std::size_t width) {
                 for (std::size_t i = 0; i < width; ++i)
                     out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
             };
             // Entry count, directory size and directory offset are taken from the plain end
             // record, so the Zip64 record differs from it in nothing but the size.
             std::uint64_t const count = field(end + 10, 2);
             std::uint64_t const size = field(end + 12, 4);
             std::uint64_t const offset = field(end + 16, 4);
             std::string zip64;
             put(zip64, 0x06064b50, 4);
             // The record's length without its first 12 bytes, the signature and this field: 56 -
             // 12 = 44.
             put(zip64, 44, 8);
             put(zip64, 45, 2);
             put(zip64, 45, 2);
             put(zip64, 0, 4);
             put(zip64, 0, 4);
             put(zip64, count, 8);
             put(zip64, count, 8);
             // The one wrong value in the file; count and offset stay right, so the entries can
             // still be found.
             put(zip64, size + four_gib, 8);
             put(zip64, offset, 8);
             put(zip64, 0x07064b50, 4);
             put(zip64, 0, 4);
             // The Zip64 record is placed exactly where the plain end record used to begin, so
             // that old position is its offset.
             put(zip64, end, 8);
             put(zip64, 1, 4);
             std::string tail = bytes.substr(end, 22);
             // All ones in the 32-bit size field tells a reader to take the size from the Zip64
             // record. Without it the altered value would not be consulted.
             put_u32(tail, 12, 0xFFFFFFFF);
             // The order is fixed: entries and directory, the Zip64 record with its locator, then
             // the plain end record last.
             put_bytes(path, bytes.substr(0, end) + zip64 + tail);
         }},
        {"lzma.zip", by_seven_zip("LZMA")},
        {"ppmd.zip", by_seven_zip("PPMd")},
        {"prefixed.zip", [&](fs::path const& path) {
             auto plain = m_tree.path("plain-for-prefix.zip");
             ASSERT_EQ(seven_zip({"a", "-tzip", plain.string(), "./src/Mod"}), "");
             // 4096 bytes go in front of a finished ZIP, as in a self-extracting program. Each
             // offset recorded in the archive is now 4096 too small.
             put_bytes(path, "MZ" + std::string(4094, '\x90') + bytes_of(plain));
         }},
        {"dos-folder.zip", [&](fs::path const& path) {
             int error = 0;
             zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
             ASSERT_NE(zip, nullptr);
             // `content` has to outlive zip_close, which is when libzip reads it. The empty text
             // passed for folders has no bytes to read.
             auto add = [&](std::string const& name, std::string const& content) {
                 zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
                 return zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW);
             };
             for (auto const& folder : {std::string("Mod"), std::string("Mod/data")}) {
                 zip_int64_t index = add(folder, "");
                 // The names carry no trailing slash, so the DOS directory attribute 0x10 is the
                 // sole sign of a folder. If it were missed, `Mod` would become an empty file and
                 // nothing could be written below it.
                 zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0x10);
             }
             // libzip reads the buffers when it writes the archive.
             static std::string const readme = "hello from the mod";
             static std::string const pak(20000, 'p');
             add("Mod/readme.txt", readme);
             add("Mod/data/x.pak", pak);
             ASSERT_EQ(zip_close(zip), 0);
         }},
    };
    for (auto const& c : cases) {
        auto archive = m_tree.path(c.name);
        c.make(archive);
        auto target = m_tree.path("out-" + c.name);
        auto done = extract_archive(archive, target, "zip", m_setup);
        ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error();
        // The same tree is expected of each variant, since they differ in packaging and not in
        // content.
        EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/data/", "Mod/data/x.pak", "Mod/readme.txt"}))
            << c.name;
        EXPECT_EQ(m_tree.read("out-" + c.name + "/Mod/readme.txt"), "hello from the mod") << c.name;
    }
}

TEST_F(Worker, ContentPastTheLimitStopsAtTheLimit)
{
    // 8 MiB of zeros packs into a few hundred bytes; the limit is 1 MiB.
    m_tree.write("src/zeros.bin", std::string(std::size_t {8} << 20, '\0'));
    // `-k` keeps the source file, which the two archives made next still need.
    ASSERT_EQ(std::system(("bzip2 -k '" + m_tree.path("src/zeros.bin").string() + "'").c_str()), 0);
    ASSERT_EQ(seven_zip({"a", "-ttar", "zeros.tar", "./src/zeros.bin"}), "");
    ASSERT_EQ(seven_zip({"a", "zeros.7z", "./src/zeros.bin"}), "");
    // At most 1000 files and 1 MiB in total, against 8 MiB of content.
    m_setup.limits = {1000, std::uint64_t {1} << 20};
    for (auto [name, format] : {std::pair {"src/zeros.bin.bz2", "bz2"}, {"zeros.tar", "tar"}, {"zeros.7z", "7z"}}) {
        // What the storage holds, looked at while the worker writes: a look
        // may miss a peak, never invent one.
        std::atomic<bool> done {false};
        std::atomic<std::uint64_t> peak {0};
        std::thread watcher([&] {
            // Adds up the storage folder again and again until the extraction is over, and keeps
            // the largest sum.
            while (!done) {
                std::uint64_t bytes = 0;
                std::error_code error;
                // The error_code forms are used because the worker creates and removes files
                // during the walk. An error ends this look, and the next one starts afresh.
                for (fs::recursive_directory_iterator it(m_tree.path("storage"), error), end; !error && it != end;
                     it.increment(error)) {
                    std::error_code size_error;
                    if (!it->is_regular_file(size_error))
                        continue;
                    // A file removed between the listing and the look counts nothing.
                    auto size = fs::file_size(it->path(), size_error);
                    if (!size_error)
                        bytes += size;
                }
                // This thread alone writes `peak`, so reading and storing it in two steps loses
                // nothing.
                peak = std::max<std::uint64_t>(peak, bytes);
            }
        });
        auto target = m_tree.path(std::string("out-") + format);
        auto failed = extract_archive(m_tree.path(name), target, format, m_setup);
        // Has to come before any ASSERT: leaving the scope while the thread is still joinable
        // would end the whole test program.
        done = true;
        watcher.join();
        ASSERT_FALSE(failed.has_value()) << format;
        EXPECT_EQ(failed.error(), limit_exceeded_text(m_setup.limits)) << format;
        // The limit plus one more MiB of leeway, 2 MiB in all. Writing the full 8 MiB first and
        // checking afterwards would go well past it.
        EXPECT_LE(peak.load(), (std::uint64_t {1} << 20) + (std::uint64_t {1} << 20)) << format;
        EXPECT_EQ(files_below(target), std::vector<std::string> {}) << format;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << format;
    }
}

// A RAR5 volume's headers alone: the main header (a volume, with its number
// after the first) and the end header that says whether another follows.
std::string rar5_volume(std::optional<std::uint8_t> number, bool more_follow)
{
    // Puts the CRC-32 of the header in front of it, lowest byte first. The header has to be
    // complete by then, its size byte included.
    auto with_crc = [](std::string body) {
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size())));
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        return out + body;
    };
    // Header type 1, no header flags, then the archive flags: 1 for a volume, plus 2 when a volume
    // number follows.
    std::string main {'\x01', '\x00', static_cast<char>(number ? 0x03 : 0x01)};
    if (number)
        main.push_back(static_cast<char>(*number));
    // The size byte counts what comes after it. The first volume's header becomes 03 01 00 01, the
    // second one's 04 01 00 03 01.
    main.insert(main.begin(), static_cast<char>(main.size()));
    // Size 3, type 5 for the end of the archive, no header flags, and 1 when another volume
    // follows.
    std::string end {'\x03', '\x05', '\x00', static_cast<char>(more_follow ? 1 : 0)};
    return std::string("Rar!\x1A\x07\x01\x00", 8) + with_crc(main) + with_crc(end);
}

TEST_F(Worker, AVolumeSetIsReadWholeOrNotAtAll)
{
    // Both parts announce a successor, so the set needs a third volume, which is not written.
    m_tree.write("set/x.part1.rar", rar5_volume(std::nullopt, true));
    m_tree.write("set/x.part2.rar", rar5_volume(1, true));
    // RAR4: a volume flagged first (0x0101), without the x.r00 that follows it.
    m_tree.write("old/x.rar", std::string("Rar!\x1A\x07\x00", 7) + std::string("\x00\x00\x73\x01\x01\x0D\x00", 7) + std::string(6, '\0'));
    // Starting at the second part is refused with its number, the stored 1 plus 1. Starting at the
    // first leads through part 2 to the missing part 3.
    struct Case {
        char const* source;
        std::string error;
    } const cases[] = {
        {"set/x.part2.rar", "这是分卷压缩包的第 2 卷，请从第一卷导入。"},
        {"set/x.part1.rar", "分卷压缩包缺少分卷：x.part3.rar"},
        {"old/x.rar", "分卷压缩包缺少分卷：x.r00"},
    };
    for (auto const& c : cases) {
        // One target serves all cases, because each of them must leave it empty.
        auto target = m_tree.path("out");
        auto failed = extract_archive(m_tree.path(c.source), target, "rar", m_setup);
        ASSERT_FALSE(failed.has_value()) << c.source;
        EXPECT_EQ(failed.error(), c.error) << c.source;
        EXPECT_EQ(files_below(target), std::vector<std::string> {}) << c.source;
    }
}

TEST_F(Worker, AStoredVolumeSetIsReadFromItsFirstVolumeAndOnlyWhole)
{
    // 30000 bytes that repeat after 256, enough to need several volumes of the sizes used here.
    std::string big;
    for (unsigned i = 0; i < 30000; ++i)
        big.push_back(static_cast<char>((i * 7) & 0xFF));
    std::vector<test::RarItem> const items {{"Mod", "", true}, {"Mod/a.txt", "alpha"}, {"Mod/big.bin", big}};
    // The in-process reader alone, without 7-Zip or unar to fall back on.
    m_machine.environment().set("PATH", m_tree.path("no-tools").string());
    // `names` gives the volumes in reading order, since the older naming has no part numbers to
    // sort by.
    struct Case {
        test::RarVersion version;
        std::string folder;
        std::vector<std::string> names;
    } const cases[] = {
        {test::RarVersion::Rar4, "four", {"x.part1.rar", "x.part2.rar", "x.part3.rar"}},
        {test::RarVersion::Rar5, "five", {"x.part1.rar", "x.part2.rar", "x.part3.rar"}},
        // The older naming of RAR4 sets.
        {test::RarVersion::Rar4, "old", {"x.rar", "x.r00", "x.r01"}},
    };
    for (auto const& c : cases) {
        // big.bin runs through all three volumes.
        auto volumes = test::build_stored_rar_volumes(c.version, items, 12000, c.folder != "old");
        // An ASSERT, because the loop below takes one of the three names for each volume.
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i)
            m_tree.write(c.folder + "/" + c.names[i], volumes[i]);
        fs::path const first = m_tree.path(c.folder + "/" + c.names[0]);
        auto target = m_tree.path("whole-" + c.folder);
        auto done = extract_archive(first, target, "rar", m_setup);
        ASSERT_TRUE(done.has_value()) << c.folder << ": " << done.error();
        EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/a.txt", "Mod/big.bin"})) << c.folder;
        // Comparing the whole file shows that its pieces were joined in the right order with
        // nothing lost at the seams.
        EXPECT_EQ(m_tree.read("whole-" + c.folder + "/Mod/big.bin"), big) << c.folder;

        // The last volume gone: the first two name it.
        fs::remove(m_tree.path(c.folder + "/" + c.names[2]));
        // A fresh target: the first one holds the complete result and could not show that this run
        // writes nothing.
        auto partial = m_tree.path("partial-" + c.folder);
        auto failed = extract_archive(first, partial, "rar", m_setup);
        ASSERT_FALSE(failed.has_value()) << c.folder;
        // The missing name follows the set's own naming, so it is x.part3.rar for two of the sets
        // and x.r01 for the older one.
        EXPECT_EQ(failed.error(), "分卷压缩包缺少分卷：" + c.names[2]) << c.folder;
        EXPECT_EQ(files_below(partial), std::vector<std::string> {}) << c.folder;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << c.folder;
    }
}

TEST_F(Worker, ARar5SetNamesTheVolumeItLacks)
{
    std::string big;
    for (unsigned i = 0; i < 30000; ++i)
        big.push_back(static_cast<char>((i * 13) & 0xFF));
    auto volumes = test::build_stored_rar_volumes(
        test::RarVersion::Rar5, {{"Mod/a.txt", "alpha"}, {"Mod/big.bin", big}}, 8000);
    // Volumes of 8000 bytes make four here, and the table below counts on part 4 being the last.
    ASSERT_EQ(volumes.size(), 4u);
    // `present` counts volumes from 1, as their names do. In the gap case part 4 exists, and still
    // part 3 has to be the one that is named.
    struct Case {
        char const* folder;
        std::vector<int> present;
        std::string missing;
    } const cases[] = {
        {"alone", {1}, "x.part2.rar"},
        {"gap", {1, 2, 4}, "x.part3.rar"},
        {"no-last", {1, 2, 3}, "x.part4.rar"},
    };
    for (auto const& c : cases) {
        // The volume's number goes into the name; minus one it is the index in `volumes`.
        for (int number : c.present) {
            // RAR pads a volume with zeros after its end header, as in
            // libarchive's test_read_format_rar5_solid_split.part01.rar.
            m_tree.write(std::string(c.folder) + "/x.part" + std::to_string(number) + ".rar",
                volumes[static_cast<std::size_t>(number - 1)] + std::string(9, '\0'));
        }
        auto target = m_tree.path(std::string("out-") + c.folder);
        auto failed = extract_archive(m_tree.path(std::string(c.folder) + "/x.part1.rar"), target, "rar", m_setup);
        ASSERT_FALSE(failed.has_value()) << c.folder;
        EXPECT_EQ(failed.error(), "分卷压缩包缺少分卷：" + c.missing) << c.folder;
        EXPECT_EQ(files_below(target), std::vector<std::string> {}) << c.folder;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << c.folder;
    }
}

TEST_F(Worker, NoEntryIsLostThroughItsName)
{
    // Raw names: CP437 bytes that are neither UTF-8 nor GBK, a GBK name, and
    // a CP437 name whose Unicode Path field (0x7075) says what it is.
    std::string field_name = "caf\x82.txt";
    std::string unicode = "caf\xC3\xA9 \xE2\x98\x85.txt";
    // The field consists of a version byte 1, the CRC-32 of the raw name and the real name in
    // UTF-8.
    std::string field(1, '\x01');
    // Ties the field to the raw name: a reader is to ignore the field if this checksum does not
    // fit the name in the header.
    auto name_crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<Bytef const*>(field_name.data()), static_cast<uInt>(field_name.size())));
    for (int i = 0; i < 4; ++i)
        field.push_back(static_cast<char>((name_crc >> (8 * i)) & 0xFF));
    field += unicode;
    auto archive = m_tree.path("names.zip");
    {
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        // Lives until after zip_close, which reads the contents from here.
        std::vector<std::pair<std::string, std::string>> const items {
            {"Armor_\x94.txt", "o"}, {"Armor_\x84.txt", "a"}, {"\xD6\xD0\xCE\xC4.txt", "gbk"}, {field_name, "field"}};
        for (auto const& [name, content] : items) {
            zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
            zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW);
            ASSERT_GE(index, 0);
            // libzip keeps 0x7075 to itself: the field is written under 0x7076
            // and its id changed afterwards.
            if (name == field_name) {
                ASSERT_EQ(zip_file_extra_field_set(zip, static_cast<zip_uint64_t>(index), 0x7076, ZIP_EXTRA_FIELD_NEW,
                              reinterpret_cast<zip_uint8_t const*>(field.data()), static_cast<zip_uint16_t>(field.size()),
                              ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
                    0);
            }
        }
        ASSERT_EQ(zip_close(zip), 0);
        std::string bytes = bytes_of(archive);
        // The id, then the field's length.
        std::string placeholder = std::string("\x76\x70", 2) + static_cast<char>(field.size()) + '\0';
        int changed = 0;
        for (auto at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at + 4)) {
            // 0x7075 and 0x7076 differ in the low byte alone, which is stored first. The field's
            // length stays the same, so no offset in the archive moves.
            bytes[at] = '\x75';
            ++changed;
        }
        // One copy in the local header and one in the central directory. Another count would mean
        // that a copy was missed or that unrelated bytes were changed.
        ASSERT_EQ(changed, 2);
        put_bytes(archive, bytes);
    }
    auto target = m_tree.path("out");
    auto done = extract_archive(archive, target, "zip", m_setup);
    ASSERT_TRUE(done.has_value()) << done.error();
    // The star does not occur in the raw name, so `café ★.txt` can only come from the field. In
    // CP437, 0x94 is ö and 0x84 is ä.
    EXPECT_EQ(files_below(target), (std::vector<std::string> {"Armor_ä.txt", "Armor_ö.txt", "café ★.txt", "中文.txt"}));
    // The contents show that the two names, which differ in one byte, were not swapped or merged.
    EXPECT_EQ(m_tree.read("out/Armor_ö.txt"), "o");
    EXPECT_EQ(m_tree.read("out/Armor_ä.txt"), "a");
}

TEST_F(Worker, TwoEntriesAtOnePlaceFailNamingBoth)
{
    // The first pair differs in letter case alone, the second in the kind of slash. The message
    // quotes names after backslashes were turned, so the second one shows `a/b.txt` twice.
    struct Case {
        std::vector<ZipItem> items;
        std::string error;
    } const cases[] = {
        {{{"Mod/Readme.txt", "1"}, {"mod/README.TXT", "2"}}, "压缩包中有两个条目解压后是同一个文件：Mod/Readme.txt、mod/README.TXT"},
        {{{"a\\b.txt", "1"}, {"a/b.txt", "2"}}, "压缩包中有两个条目解压后是同一个文件：a/b.txt、a/b.txt"},
    };
    int n = 0;
    for (auto const& c : cases) {
        auto archive = m_tree.path("twice" + std::to_string(n) + ".zip");
        write_zip(archive, c.items);
        // `n` is raised here, after the archive's name was made from it, so archive and target of
        // a case share their number.
        auto target = m_tree.path("out" + std::to_string(n++));
        auto failed = extract_archive(archive, target, "zip", m_setup);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_EQ(files_below(target), std::vector<std::string> {});
    }
}

}
}

namespace korvel::archive {
namespace {

// A ZIP's entries are written on several threads: every file byte for byte,
// the report in the archive's order, also under a tighter address-space limit.
TEST_F(Worker, ManyEntriesOnSeveralThreadsAreWrittenAsListed)
{
    // 28 entries go four times through the seven sizes. Moving on by seven changes odd to even, so
    // each size occurs twice stored and twice deflated.
    std::vector<ZipItem> items;
    for (int i = 0; i < 28; ++i)
        items.push_back(many_entry_item(i));
    auto archive = m_tree.path("many.zip");
    write_zip(archive, items);
    m_setup.child_limits.address_space_bytes = std::uint64_t {512} << 20;
    for (bool in_worker : {true, false}) {
        // A copy, so that resetting the worker for the second round leaves the fixture's setup
        // alone. Without a worker the archive is extracted in this process.
        ExtractSetup setup = m_setup;
        if (!in_worker)
            setup.worker.reset();
        // Both rounds report into `m_report` through the same pointer, so the first round's files
        // have to go.
        m_report.clear();
        auto target = m_tree.path(in_worker ? "worker" : "in-process");
        auto done = extract_archive(archive, target, "zip", setup);
        ASSERT_TRUE(done.has_value()) << done.error();
        // An ASSERT, since the loop below indexes the report by the position of the item.
        ASSERT_EQ(m_report.files.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(m_report.files[i].path, items[i].name);
            EXPECT_EQ(m_report.files[i].size, items[i].content.size());
            // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not a
            // megabyte of bytes.
            EXPECT_TRUE(bytes_of(target / items[i].name) == items[i].content) << items[i].name;
        }
    }
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

// The first damaged entry in the archive is the answer, however the threads
// meet them; no file is left half-written, and through the worker nothing
// is left at all.
TEST_F(Worker, TheFirstDamagedEntryIsSaidAndNothingIsLeftHalfWritten)
{
    std::vector<ZipItem> items;
    for (int i = 0; i < 21; ++i)
        items.push_back(many_entry_item(i));
    auto archive = m_tree.path("damaged.zip");
    write_zip(archive, items);
    // An entry early and one of the largest later, which starts first.
    break_zip_crc_of(archive, items[4].name);
    break_zip_crc_of(archive, items[6].name);
    for (bool in_worker : {true, false}) {
        ExtractSetup setup = m_setup;
        if (!in_worker)
            setup.worker.reset();
        auto target = m_tree.path(in_worker ? "worker" : "in-process");
        auto failed = extract_archive(archive, target, "zip", setup);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), damaged_entry_text(items[4].name));
        // The worker's result is all or nothing. In process the files go to the target as they are
        // done, so the rest of the loop looks at what is there.
        if (in_worker) {
            EXPECT_EQ(files_below(target), std::vector<std::string> {});
            continue;
        }
        for (auto const& item : items) {
            auto path = target / item.name;
            // Which of the later entries were finished depends on the threads, so a missing file
            // is accepted but an incomplete one is not.
            if (fs::exists(path)) {
                EXPECT_TRUE(bytes_of(path) == item.content) << item.name;
            }
        }
        EXPECT_FALSE(fs::exists(target / items[4].name));
        EXPECT_FALSE(fs::exists(target / items[6].name));
        // What lies before the damage in the archive is written, as one reader in order writes it.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(fs::exists(target / items[i].name)) << items[i].name;
    }
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

// A preview of a ZIP with a depth reads and writes only the files of its
// first levels: the deeper ones come from the directory with their listed
// sizes, unread, so that their damage is no part of the preview; without a
// depth every file is read and its damage said.
TEST_F(Worker, APreviewReadsOnlyTheLevelsItLooksAt)
{
    auto archive = m_tree.path("levels.zip");
    // The files lie one, two and four levels deep, so a depth of 2 separates the first two from
    // the others.
    write_zip(archive, {{"top.txt", "top level"}, {"Mod/readme.txt", "read me first"}, {"Mod/Data/deep/a.txt", "deep file"}, {"Mod/Data/deep/b.txt", "deep damaged"}});
    // Damages a file below the preview's depth: it must go unnoticed in the first run and be named
    // in the second.
    break_zip_crc_of(archive, "Mod/Data/deep/b.txt");
    using Listed = std::vector<std::tuple<std::string, std::uint64_t, bool>>;
    for (bool in_worker : {true, false}) {
        ExtractSetup setup = m_setup;
        if (!in_worker)
            setup.worker.reset();
        // Keeps at most the first four bytes of each file that is read.
        setup.prefix_bytes = 4;
        m_report.clear();
        auto target = m_tree.path(in_worker ? "worker" : "in-process");
        setup.prefix_depth = 2;
        auto done = extract_archive(archive, target, "zip", setup);
        ASSERT_TRUE(done.has_value()) << done.error();
        Listed listed;
        for (auto const& file : m_report.files)
            listed.emplace_back(file.path, file.size, file.unread);
        // A read file reports the 4 bytes kept, an unread one its size from the directory: `deep
        // file` has 9 bytes and `deep damaged` has 12. The order is that of the archive.
        EXPECT_EQ(listed, (Listed {{"top.txt", 4, false}, {"Mod/readme.txt", 4, false}, {"Mod/Data/deep/a.txt", 9, true}, {"Mod/Data/deep/b.txt", 12, true}}));
        // No `Mod/Data/` either: folders that hold nothing but unread files are not created.
        EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/readme.txt", "top.txt"}));
        EXPECT_EQ(bytes_of(target / "Mod/readme.txt"), "read");

        // Only the depth is dropped and the four-byte prefix stays. The damage is reported all the
        // same, so a file is checked to its end even when just its start is kept.
        setup.prefix_depth.reset();
        // Another target, because the first one already holds the preview's files.
        auto whole = extract_archive(archive, m_tree.path(in_worker ? "worker-all" : "in-process-all"), "zip", setup);
        ASSERT_FALSE(whole.has_value());
        EXPECT_EQ(whole.error(), damaged_entry_text("Mod/Data/deep/b.txt"));
    }
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

}
}
