/*
 * Runs archives of several formats through extraction and looks at what lands on disk. A format is
 * detected first, then a reader inside the process or an outside tool (7-Zip, unar) unpacks the
 * content through a work folder below work_root, which must be empty again afterwards. Archives
 * are written by the helpers here, because the interesting ones hold names, links and damage that
 * ordinary tools would not produce. The fixture supplies its own environment, so a test decides
 * through PATH which tools are found. Errors are compared as whole sentences, since they are meant
 * for the user.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <zip.h>

#include "archive/extract.h"
#include "archive/format.h"
#include "archive/seven_zip.h"
#include "support/manual_clock.h"
#include "support/rar_writer.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::archive {
namespace {

namespace fs = std::filesystem;

// One entry of a test ZIP. For a link the content is the target's path; an encrypted entry gets a
// fixed password that extraction is never given.
struct ZipItem {
    std::string name;
    std::string content;
    enum class Kind { File,
        Directory,
        Link } kind
        = Kind::File;
    bool encrypted = false;
};

// libzip reads the buffers only in zip_close, so the items must stay alive until then. The
// function returns void because the ASSERT macros leave it with a plain return; the calling test
// itself goes on after such a failure.
void write_zip(fs::path const& path, std::vector<ZipItem> const& items)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (auto const& item : items) {
        zip_int64_t index = -1;
        if (item.kind == ZipItem::Kind::Directory) {
            // The raw flag stores the name's bytes without checking or converting them, which is
            // how a GBK name gets into the archive.
            index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The last argument, 0, leaves the buffer with the caller; libzip must not free the
            // string's memory.
            zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(index, 0) << item.name;
        auto entry = static_cast<zip_uint64_t>(index);
        // For Unix entries the upper 16 bits of the attributes hold the file mode. Octal 0120000
        // marks a symbolic link and 0777 its permissions, hence the shift.
        if (item.kind == ZipItem::Kind::Link)
            zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, 0120777u << 16);
        if (item.encrypted)
            zip_file_set_encryption(archive, entry, ZIP_EM_TRAD_PKWARE, "secret");
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A ustar archive written block by block: tar is the one format that carries
// a link and then a file below the link's name.
std::string tar_header(std::string const& name, char type, std::string const& link, std::size_t size)
{
    // A tar header is one block of 512 bytes with fields at fixed offsets: name at 0, mode at 100,
    // owner and group at 108 and 116, size at 124, time at 136, checksum at 148, type at 156, link
    // target at 157. Starting from zero bytes ends each text field with a NUL, and cutting names
    // at 99 keeps that NUL in place.
    std::string header(512, '\0');
    name.copy(header.data(), std::min<std::size_t>(name.size(), 99));
    std::string mode = "0000644";
    mode.copy(header.data() + 100, mode.size());
    std::string zero = "0000000";
    zero.copy(header.data() + 108, 7);
    zero.copy(header.data() + 116, 7);
    // Fills the digits from the right, three bits at a time: 10 with a width of 11 becomes
    // "00000000012". Digits beyond the width would be lost.
    auto octal = [](std::size_t value, std::size_t width) {
        std::string text(width, '0');
        for (std::size_t i = width; i-- > 0; value >>= 3)
            text[i] = static_cast<char>('0' + (value & 7));
        return text;
    };
    octal(size, 11).copy(header.data() + 124, 11);
    octal(0, 11).copy(header.data() + 136, 11);
    header[156] = type;
    link.copy(header.data() + 157, std::min<std::size_t>(link.size(), 99));
    std::string magic = "ustar";
    magic.copy(header.data() + 257, magic.size());
    header[263] = '0';
    header[264] = '0';
    // The checksum is the sum of all header bytes with its own field read as eight spaces. It
    // therefore comes last, after the other fields are set; changing a byte afterwards would make
    // the header invalid. Six octal digits, a NUL and the remaining space then fill the field.
    std::fill(header.begin() + 148, header.begin() + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    octal(sum, 6).copy(header.data() + 148, 6);
    header[154] = '\0';
    return header;
}

// Gives each test its own tree, a clock that is set by hand and an environment that can be
// changed. Tests adjust m_setup, such as its limits or its policy, before they extract.
class Extract : public ::testing::Test {
protected:
    Extract()
        : m_machine(m_tree.path("home"))
    {
        m_setup.machine = m_machine.machine();
        // Replaces the machine's clock by the manual one; m_clock is declared before m_setup and
        // outlives it.
        m_setup.machine.clock = &m_clock;
        m_setup.work_root = m_tree.path("storage/temp-archive-imports");
    }

    // Lists everything below a folder in sorted order, folders with "/" and links with "@" at the
    // end. A folder that does not exist gives an empty list, so a check for emptiness also passes
    // when it was never created.
    std::vector<std::string> files_below(fs::path const& root)
    {
        std::vector<std::string> found;
        if (!fs::exists(root))
            return found;
        for (auto const& entry : fs::recursive_directory_iterator(root)) {
            auto relative = fs::relative(entry.path(), root).string();
            // The link test comes first, because is_directory follows a link and would report one
            // that points to a folder as a folder.
            found.push_back(entry.is_symlink() ? relative + "@" : entry.is_directory() ? relative + "/"
                                                                                       : relative);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Builds archives with the installed 7zz from the root of the tree, so arguments can be
    // relative. It uses the PATH of the test process, not the one set in m_machine. Arguments are
    // put in single quotes and must not contain one. An empty result means success.
    std::string seven_zip(std::vector<std::string> const& args)
    {
        std::string command = "cd '" + m_tree.root().string() + "' && 7zz";
        for (auto const& arg : args)
            command += " '" + arg + "'";
        command += " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? "" : "7zz failed";
    }

    test::TempTree m_tree;
    test::ManualClock m_clock;
    test::TestMachine m_machine;
    ExtractSetup m_setup;
};

TEST_F(Extract, DetectsBySignatureThenExtension)
{
    // The tar mark is five bytes at offset 257, so 262 bytes are needed to see it. The row cut to
    // 261 holds only "usta" and is not recognised.
    std::string tar(512, '\0');
    std::string("ustar").copy(tar.data() + 257, 5);
    // The content decides before the name: x.7z with a RAR signature is "rar", and x.tgz is "gz".
    // Only without a signature does the extension count, in lower case, so x.TBZ gives "tbz".
    // Three bytes of the ZIP mark are not enough. The xz bytes are split into two literals because
    // the 7 would be read as part of \xFD.
    struct Case {
        char const* name;
        std::string bytes;
        std::optional<std::string> format;
    } cases[] = {
        {"three.bin", std::string("PK\x03", 3), std::nullopt},
        {"four.bin", std::string("PK\x03\x04", 4), "zip"},
        {"empty.PK", std::string("PK\x05\x06", 4), "zip"},
        {"x.ZIP", "no signature here", "zip"},
        {"x.7z", std::string("Rar!\x1A\x07\x00", 7), "rar"},
        {"x.rar", std::string("Rar!\x1A\x07\x01\x00", 8), "rar"},
        {"seven.bin", std::string("7z\xBC\xAF\x27\x1C", 6), "7z"},
        {"x.tgz", std::string("\x1F\x8B\x08", 3), "gz"},
        {"x.tbz2", "BZh9", "bz2"},
        {"x.xz", std::string("\xFD"
                             "7zXZ\x00",
                     6),
            "xz"},
        {"x.TBZ", "plain", "tbz"},
        {"ustar.bin", tar, "tar"},
        {"short-ustar.bin", tar.substr(0, 261), std::nullopt},
        {"notes.txt", "hello", std::nullopt},
        {"noext", "", std::nullopt},
    };
    for (auto const& c : cases) {
        auto path = m_tree.write(c.name, c.bytes);
        auto format = detect_archive_format(path);
        // An unknown format is a success without a value; only a file that cannot be read is an
        // error, as the missing one below shows.
        ASSERT_TRUE(format.has_value()) << c.name;
        EXPECT_EQ(*format, c.format) << c.name;
    }
    EXPECT_EQ(detect_archive_format(m_tree.path("missing.zip")).error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(is_archive_extension("ZiPx"));
    EXPECT_FALSE(is_archive_extension("pak"));
}

TEST_F(Extract, ZipSkipsUnsafeNamesAndLinksAndDecodesGbk)
{
    auto archive = m_tree.path("mod.zip");
    write_zip(archive,
        {
            {"../evil.txt", "x"},
            {"/abs.txt", "x"},
            {"C:/x.txt", "x"},
            {"a\\b.txt", "b"},
            {"\xD6\xD0\xCE\xC4/readme.txt", "gbk"},
            {"empty/", "", ZipItem::Kind::Directory},
            {"link", "/etc/passwd", ZipItem::Kind::Link},
            {"ok.txt", "ok"},
        });
    // The target lies one level down so that "../evil.txt" would land in out/, inside the test's
    // own tree, where the check below would find it.
    auto target = m_tree.path("out/mod");
    // The format name is accepted in capitals too.
    ASSERT_TRUE(extract_archive(archive, target, "ZIP", m_setup).has_value());
    EXPECT_EQ(files_below(target), (std::vector<std::string> {"a/", "a/b.txt", "empty/", "ok.txt", "中文/", "中文/readme.txt"}));
    EXPECT_EQ(m_tree.read("out/mod/a/b.txt"), "b");
    EXPECT_EQ(m_tree.read("out/mod/中文/readme.txt"), "gbk");
    EXPECT_FALSE(fs::exists(m_tree.path("out/evil.txt")));
    EXPECT_FALSE(fs::exists(m_tree.path("abs.txt")));
}

TEST_F(Extract, EncryptedZipEntryFailsWithTheReadersText)
{
    auto archive = m_tree.path("locked.zip");
    write_zip(archive, {{"open.txt", "a"}, {"secret.txt", "b", ZipItem::Kind::File, true}});
    // One locked entry fails the whole call, even though the entry before it could be read.
    EXPECT_EQ(extract_archive(archive, m_tree.path("out"), "zip", m_setup).error(), "压缩包已加密，需要密码才能解压。");
    // The four signature bytes are enough for detection, but no archive follows them, so the
    // reader refuses the file.
    EXPECT_EQ(extract_archive(m_tree.write("four.zip", std::string("PK\x03\x04", 4)), m_tree.path("out2"), "zip",
                  m_setup)
                  .error(),
        "不是可以读取的 ZIP 压缩包。");
}

TEST_F(Extract, LimitsStopTheExtraction)
{
    auto archive = m_tree.path("big.zip");
    write_zip(archive, {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"c.txt", "cccc"}});
    // Two files are allowed and the archive holds three; the byte limit is far away.
    m_setup.limits = {2, 1000};
    EXPECT_EQ(extract_archive(archive, m_tree.path("n"), "zip", m_setup).error(),
        "压缩包内容超过安全上限（2 个文件或 1000 字节），已停止解压。");
    // Each file has four bytes: the first two make 8 of the 10 allowed, and the third would make
    // 12. Hence a.txt and b.txt stay and c.txt is not there.
    m_setup.limits = {100, 10};
    EXPECT_EQ(extract_archive(archive, m_tree.path("b"), "zip", m_setup).error(),
        "压缩包内容超过安全上限（100 个文件或 10 字节），已停止解压。");
    // The file that crossed the limit is not left half-written.
    EXPECT_EQ(files_below(m_tree.path("b")), (std::vector<std::string> {"a.txt", "b.txt"}));
}

TEST_F(Extract, SevenZipInProcessLeavesNoWorkFolder)
{
    m_tree.write("src/Mod/中文.txt", "hello");
    m_tree.write("src/Mod/data/x.pak", std::string(3000, 'p'));
    ASSERT_EQ(seven_zip({"a", "plain.7z", "./src/Mod"}), "");
    auto target = m_tree.path("out");
    ASSERT_TRUE(extract_archive(m_tree.path("plain.7z"), target, "7z", m_setup).has_value());
    EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/data/", "Mod/data/x.pak", "Mod/中文.txt"}));
    // No copy or temporary folder may stay behind after a success.
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Extract, SevenZipVolumeSetIsReadBySevenZipFromTheFirstVolume)
{
    std::string noise;
    // Spreads the bytes by a wrapping unsigned multiplication and takes the top eight bits, which
    // gives the same varied content on every run, so a misplaced or missing volume shows in the
    // comparison.
    for (unsigned i = 0; i < 20000; ++i)
        noise.push_back(static_cast<char>((i * 2654435761u) >> 24));
    m_tree.write("src/big.bin", noise);
    // Stored without compression, 20000 bytes in volumes of 8 KiB need more than two files, since
    // two hold only 16384.
    ASSERT_EQ(seven_zip({"a", "-v8k", "-mx0", "vol.7z", "./src/big.bin"}), "");
    auto first = m_tree.path("vol.7z.001");
    ASSERT_TRUE(fs::exists(m_tree.path("vol.7z.002")));
    auto format = detect_archive_format(first);
    // The extension .001 names no format; the signature at the start of the first volume does.
    ASSERT_EQ(*format, std::optional<std::string>("7z"));
    ASSERT_TRUE(extract_archive(first, m_tree.path("out"), **format, m_setup).has_value());
    // The whole content comes back, though only the first volume was named in the call.
    EXPECT_EQ(m_tree.read("out/big.bin"), noise);
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Extract, EncryptedSevenZipFailsInProcessAndThroughSevenZip)
{
    m_tree.write("src/a.txt", "a");
    // With -mhe=on the list of names is encrypted as well, so not even the listing can be read
    // without the password.
    ASSERT_EQ(seven_zip({"a", "-mhe=on", "-psecret", "locked.7z", "./src/a.txt"}), "");
    auto failed = extract_archive(m_tree.path("locked.7z"), m_tree.path("out"), "7z", m_setup);
    ASSERT_FALSE(failed.has_value());
    // Both roads meet the password; it is said once, without the advice to install 7-Zip.
    EXPECT_EQ(failed.error(), "压缩包已加密，需要密码才能解压。");
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Extract, WithoutSevenZipOnPathTheUserIsTold)
{
    fs::create_directories(m_tree.path("emptybin"));
    // After the empty folder, PATH has a relative entry and an empty one; neither gives a
    // candidate here.
    m_machine.environment().set("PATH", m_tree.path("emptybin").string() + ":relative:");
    EXPECT_TRUE(find_seven_zip(*m_setup.machine.environment).empty());
    auto tgz = m_tree.write("x.tgz", std::string("\x1F\x8B\x08\x00", 4));
    // A gzip archive is left to 7-Zip too, so it meets the same sentence, although that speaks of
    // rar and 7z.
    EXPECT_EQ(extract_archive(tgz, m_tree.path("out"), "gz", m_setup).error(),
        "解压 rar/7z 需要系统安装 7-Zip 并加入 PATH。");
}

TEST_F(Extract, SevenZipCandidatesGoInOrderUntilOneSucceeds)
{
    // A fake 7zz first on PATH records its calls and fails; the real 7-Zip after it succeeds.
    auto fake = m_tree.write("fake/7zz", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\necho broken >&2\nexit 2\n");
    // Without the execute bit the script could not be started as a tool.
    fs::permissions(fake, fs::perms::owner_all);
    m_tree.write("src/f.txt", "f");
    ASSERT_EQ(seven_zip({"a", "-ttar", "pack.tar", "./src/f.txt"}), "");
    auto pack = m_tree.path("pack.tar");

    // "zipx" is a format only 7-Zip reads; 7-Zip reads the tar under that name.
    m_machine.environment().set("PATH", m_tree.path("fake").string());
    EXPECT_EQ(extract_archive(pack, m_tree.path("none"), "zipx", m_setup).error(),
        "7-Zip 无法解压该压缩包（退出码 2），压缩包可能已损坏。");
    // The tool is asked for a listing before anything is unpacked. As that failed, the single
    // recorded call shows that no extraction was tried.
    EXPECT_EQ(m_tree.read("fake/calls"), "l -slt " + pack.string() + "\n");

    // The real 7-Zip as "7z", the name tried after "7zz".
    fs::create_symlink("/usr/bin/7zz", m_tree.path("fake/7z"));
    auto candidates = find_seven_zip(*m_setup.machine.environment);
    // The fake still comes first, so the success below means that its failure led on to the second
    // candidate.
    EXPECT_EQ(candidates, (std::vector<fs::path> {fake, m_tree.path("fake/7z")}));
    ASSERT_TRUE(extract_archive(pack, m_tree.path("out"), "zipx", m_setup).has_value());
    EXPECT_EQ(m_tree.read("out/f.txt"), "f");
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST_F(Extract, AHangingSevenZipIsStoppedByTheWatchdog)
{
    // Standard input is /dev/null, so a prompt fails at once; a tool that hangs
    // anyway is killed at the time limit.
    auto fake = m_tree.write("hang/7zz", "#!/bin/sh\nexec sleep 600\n");
    // The script uses exec, so the sleep takes the place of the shell and the kill reaches the
    // process that hangs.
    fs::permissions(fake, fs::perms::owner_all);
    m_machine.environment().set("PATH", m_tree.path("hang").string());
    // Far below the 600 seconds the tool would sleep, so only the watchdog can end the call this
    // soon.
    m_setup.tool_time_limit = std::chrono::milliseconds(200);
    auto pack = m_tree.write("x.tgz", std::string("\x1F\x8B", 2));
    EXPECT_EQ(extract_archive(pack, m_tree.path("out"), "gz", m_setup).error(),
        "7zz 运行超时，已停止。");
}

TEST_F(Extract, TarLinkThenFileBelowItWritesNothingOutside)
{
    // The link is skipped and said, as a ZIP's would be; the file below its
    // name lands in a plain folder of the target.
    auto outside = m_tree.path("x");
    // Type '2' is a symbolic link and '0' a plain file. The four bytes of content are padded with
    // 508 zeros to a full block, and two zero blocks (1024 bytes) end the archive.
    std::string tar = tar_header("link", '2', outside.string(), 0) + tar_header("link/f", '0', "", 4)
        + std::string("evil") + std::string(508, '\0') + std::string(1024, '\0');
    auto pack = m_tree.write("pack.tar", tar);
    ExtractReport report;
    m_setup.report = &report;
    auto done = extract_archive(pack, m_tree.path("out"), "tar", m_setup);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(report.skipped, std::vector<std::string> {"link"});
    // This is where the link points: a file written through the link would have created it.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(m_tree.path("out/link")));
    EXPECT_EQ(m_tree.read("out/link/f"), "evil");
}

TEST_F(Extract, ALinkIsSkippedAndSaidOnTheToolRoadsToo)
{
    // A tar under a name only 7-Zip is given (zipx), and the same tar handed to unar.
    std::string const tar = tar_header("d/link", '2', "/etc/passwd", 0) + tar_header("d/f.txt", '0', "", 3)
        + std::string("abc") + std::string(509, '\0') + std::string(1024, '\0');
    // The same bytes under two names: "zipx" leads to 7-Zip, while the .tar file is handed to unar
    // directly.
    auto zipx = m_tree.write("pack.zipx", tar);
    auto plain = m_tree.write("pack.tar", tar);
    m_machine.environment().set("PATH", "/usr/bin");
    struct Case {
        char const* label;
        std::function<Result<void>(fs::path const&)> extract;
    } const cases[] = {
        {"7-Zip", [&](fs::path const& out) { return extract_archive(zipx, out, "zipx", m_setup); }},
        {"unar", [&](fs::path const& out) { return extract_with_unar(plain, out, m_setup); }},
    };
    for (auto const& c : cases) {
        // unar may be absent, and its row is then passed over; the 7-Zip row has no such
        // exception.
        if (std::string_view(c.label) == "unar" && !find_unar(*m_setup.machine.environment))
            continue;
        ExtractReport report;
        m_setup.report = &report;
        auto out = m_tree.path(std::string("out-") + c.label);
        auto done = c.extract(out);
        ASSERT_TRUE(done.has_value()) << c.label << ": " << done.error();
        EXPECT_EQ(files_below(out), (std::vector<std::string> {"d/", "d/f.txt"})) << c.label;
        EXPECT_EQ(report.skipped, std::vector<std::string> {"d/link"}) << c.label;
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {}) << c.label;
    }

    // Whoever deletes the archive afterwards asks for every entry: the link refuses it.
    m_setup.entries = EntryPolicy::RequireEvery;
    auto refused = extract_archive(zipx, m_tree.path("every"), "zipx", m_setup);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "压缩包条目是链接或特殊文件，无法解压：d/link");
    // Back to skipping, so the refusal below comes from the unsafe path and not from the stricter
    // policy.
    m_setup.entries = EntryPolicy::SkipUnwritable;

    // What lies below a link's name would be written through it.
    auto below = m_tree.write("below.zipx",
        tar_header("link", '2', m_tree.path("x").string(), 0) + tar_header("link/f", '0', "", 4) + std::string("evil")
            + std::string(508, '\0') + std::string(1024, '\0'));
    // Differs from the tar reader inside the process, which puts link/f into a plain folder: on
    // the tool road the archive is refused as a whole and nothing is written to the target.
    auto unsafe = extract_archive(below, m_tree.path("below"), "zipx", m_setup);
    ASSERT_FALSE(unsafe.has_value());
    EXPECT_EQ(unsafe.error(), "压缩包包含不安全的路径或链接：link/f");
    EXPECT_FALSE(fs::exists(m_tree.path("x")));
    EXPECT_EQ(files_below(m_tree.path("below")), std::vector<std::string> {});
}

TEST_F(Extract, SameInstantExtractionsUseDifferentWorkFolders)
{
    // The manual clock does not move between the two calls, so the time alone cannot keep the
    // names apart.
    auto first = make_work_folder(m_setup, "korvel-7z");
    auto second = make_work_folder(m_setup, "korvel-7z");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), m_setup.work_root);
}

TEST_F(Extract, StoredRarExtractsInProcess)
{
    // Runs the same entries through both RAR layouts, each with its own target, so files from the
    // first round cannot satisfy the second. The "../evil.txt" entry is left out of the result
    // without failing the call.
    for (auto version : {test::RarVersion::Rar4, test::RarVersion::Rar5}) {
        auto rar = m_tree.write("pack.rar",
            test::build_stored_rar(version,
                {{"Mod", "", true}, {"Mod/中文.txt", "hello"}, {"../evil.txt", "x"}, {"Mod/x.pak", "pak"}}));
        auto target = m_tree.path(version == test::RarVersion::Rar4 ? "out4" : "out5");
        auto done = extract_archive(rar, target, "rar", m_setup);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(files_below(target), (std::vector<std::string> {"Mod/", "Mod/x.pak", "Mod/中文.txt"}));
        EXPECT_EQ(m_tree.read(target.string() + "/Mod/中文.txt"), "hello");
        EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
    }
}

TEST_F(Extract, RarTheReaderRejectsGoesToUnarElseTheReadersSentence)
{
    // The signature is right and the rest is not, so the file counts as RAR but its blocks cannot
    // be read.
    auto rar = m_tree.write("broken.rar", std::string("Rar!\x1A\x07\x00", 7) + "not a rar block at all");
    fs::create_directories(m_tree.path("emptybin"));
    // With no tool on PATH there is nothing to fall back on, and the reader's error is the one
    // returned.
    m_machine.environment().set("PATH", m_tree.path("emptybin").string());
    auto failed = extract_archive(rar, m_tree.path("out"), "rar", m_setup);
    ASSERT_FALSE(failed.has_value());
    // One sentence, the reader's: the tools' failures go to the log.
    EXPECT_EQ(failed.error(), "RAR 解压失败：压缩包已损坏，无法读取。");

    // unar reads what it is given through its listing first, like 7-Zip.
    m_machine.environment().set("PATH", "/usr/bin");
    auto stored = m_tree.write("stored.rar", test::build_stored_rar(test::RarVersion::Rar4, {{"a/b.txt", "b"}}));
    // The macro returns from the test, so the check that needs no tool stands before it and has
    // already run.
    if (!find_unar(*m_setup.machine.environment))
        GTEST_SKIP() << "unar is not installed";
    auto done = extract_with_unar(stored, m_tree.path("unar"), m_setup);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(m_tree.read("unar/a/b.txt"), "b");
    EXPECT_EQ(files_below(m_setup.work_root), std::vector<std::string> {});
}

TEST(SevenZipListing, ReadsEntriesAndMarksLinks)
{
    // Entries start after the row of dashes; the "Path = pack.7z" above it is the archive itself
    // and must not be counted, which leaves three. The D attribute marks a folder, and the "l"
    // that starts lrwxrwxrwx marks a link, reported as special.
    auto entries = parse_seven_zip_listing("7-Zip\n--\nPath = pack.7z\nType = 7z\n\n----------\nPath = d\nSize = 0\n"
                                           "Attributes = D drwxr-xr-x\n\nPath = d/f\nSize = 3\n"
                                           "Attributes = A -rw-r--r--\n\nPath = d/lnk\nSize = 6\n"
                                           "Attributes = A lrwxrwxrwx\n");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_TRUE((*entries)[0].directory);
    EXPECT_EQ((*entries)[1].size, 3u);
    EXPECT_FALSE((*entries)[1].special);
    EXPECT_TRUE((*entries)[2].special);
    // A size with a stray letter fails the listing instead of being read as 1, since a wrong size
    // would mislead whatever relies on it.
    EXPECT_EQ(parse_seven_zip_listing("----------\nPath = a\nSize = 1x\n").error(), "压缩包目录包含无效的文件大小：1x");
}

}
}
