/*
 * Builds integration packs of several kinds in a scratch tree and checks what unpacking them
 * gives: the files written, the exact error text, and which external tools were started. The
 * fixture owns the tree, a test machine whose PATH decides which tools can be found, and the setup
 * that carries password and limits into the unpacker. Shell scripts take the place of 7-Zip, lsar
 * and unar where a test has to see their arguments or prove that they did not run. The order
 * inside a test matters: the tools and PATH are put in place before the unpack call, and the
 * output folder is emptied between runs whose results are compared. Listing checks that need no
 * archive call the 7-Zip listing parser directly with made-up text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zip.h>

#include "archive/pack_extract.h"
#include "support/rar_writer.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::archive {
namespace {

namespace fs = std::filesystem;

// One entry of a ZIP to be made. With `directory` set, `content` is ignored and the entry gets
// neither data nor encryption.
struct PackItem {
    std::string name;
    std::string content;
    bool directory = false;
};

// Returns void because gtest's ASSERT macros leave a function with a plain `return`. Such a
// failure ends this helper, not the test that called it.
void write_pack_zip(fs::path const& path, std::vector<PackItem> const& items, zip_uint16_t method,
    char const* password = "pelwun")
{
    int error = 0;
    // ZIP_TRUNCATE starts from an empty archive even if the path exists. The unsafe-name test
    // writes bad.zip once per case, and without it the second `ok.txt` would clash with the first.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (auto const& item : items) {
        zip_int64_t index = -1;
        if (item.directory) {
            index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The last argument 0 leaves the buffer with the caller: libzip keeps the pointer and
            // reads it in zip_close, so `items` has to live until then.
            zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
            // ZIP_FL_ENC_RAW stores the name's bytes as given, so the Chinese and the unsafe names
            // reach the archive unchanged.
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_RAW);
            if (method != ZIP_EM_NONE) {
                ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), method, password), 0);
            }
        }
        ASSERT_GE(index, 0) << item.name;
    }
    // The data is read, compressed and encrypted here, so a failure in any of that shows up in
    // this result and not in the calls above.
    ASSERT_EQ(zip_close(archive), 0);
}

class PackExtract : public ::testing::Test {
protected:
    PackExtract()
        : m_machine(m_tree.path("home"))
    {
        // Taken once, before any test changes PATH. The tests rely on later changes to
        // `m_machine`'s environment being seen through this setup.
        m_setup.machine = m_machine.machine();
        fs::create_directories(m_tree.path("out"));
        // A PATH made of this folder offers no tool at all.
        fs::create_directories(m_tree.path("emptybin"));
    }

    // Lists a tree as sorted relative names. A missing root gives the same empty list as an empty
    // one.
    std::vector<std::string> files_below(fs::path const& root)
    {
        std::vector<std::string> found;
        if (!fs::exists(root))
            return found;
        for (auto const& entry : fs::recursive_directory_iterator(root)) {
            auto relative = fs::relative(entry.path(), root).string();
            // The slash tells an empty folder from an empty file in the expected lists.
            found.push_back(entry.is_directory() ? relative + "/" : relative);
        }
        // Directory iteration has no fixed order, and the lists are compared element by element.
        std::sort(found.begin(), found.end());
        return found;
    }

    // 7-Zip run in the tree's root, so that the stored names are relative.
    void seven_zip(std::vector<std::string> const& args)
    {
        // std::system uses the test process's own PATH, not the one set on `m_machine`, so
        // archives are made by the installed 7zz even while a fake is in place. Arguments are put
        // in single quotes and must not contain one.
        std::string command = "cd '" + m_tree.root().string() + "' && 7zz";
        for (auto const& arg : args)
            command += " '" + arg + "'";
        command += " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Puts an executable shell script under the given folder. It takes effect once a test sets
    // that folder as the machine's PATH.
    fs::path fake_tool(std::string const& folder, std::string const& name, std::string const& script)
    {
        auto path = m_tree.write(folder + "/" + name, "#!/bin/sh\n" + script);
        // Without the execute bit the script could not be started as a tool.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The target is `out` for each call, so a test that unpacks more than once and looks at the
    // files has to clear it itself.
    Result<void> unpack(fs::path const& pack, std::string_view format)
    {
        return unpack_integrated_pack(pack, m_tree.path("out"), format, m_setup);
    }

    // Declared first because `m_machine` is built from a path in it; members are constructed in
    // this order and destroyed in reverse.
    test::TempTree m_tree;
    test::TestMachine m_machine;
    PackExtractSetup m_setup;
};

// Nothing in the fixture sets a password, so the second check is on the default a new setup
// carries. The other tests depend on it when they open packs.
TEST_F(PackExtract, TheBuildConfigurationGivesThePassword)
{
    EXPECT_EQ(configured_pack_password(), "pelwun");
    EXPECT_EQ(m_setup.password, "pelwun");
}

TEST_F(PackExtract, ZipPacksOpenWithThePasswordWhateverMadeThem)
{
    // Covers a folder entry, a name outside ASCII and a dot file, each of which has to arrive
    // under the same name.
    std::vector<PackItem> items {{"Mods/", "", true}, {"Mods/a.txt", "alpha content, long enough for AES"},
        {"Mods/中文.txt", "中文"}, {".mod-manager.db", "db"}};
    write_pack_zip(m_tree.path("aes.zip"), items, ZIP_EM_AES_256);
    write_pack_zip(m_tree.path("crypto.zip"), items, ZIP_EM_TRAD_PKWARE);
    // A pack without encryption has to open too, although a password is at hand.
    write_pack_zip(m_tree.path("plain.zip"), items, ZIP_EM_NONE);
    // 7-Zip writes its AES entries without a CRC, which libzip 1.7 misreads.
    m_tree.write("src/Mods/a.txt", "alpha content, long enough for AES");
    m_tree.write("src/Mods/中文.txt", "中文");
    m_tree.write("src/.mod-manager.db", "db");
    // The wildcard is quoted, so 7-Zip expands it and not the shell. Its `*` also matches
    // `.mod-manager.db`, which a shell glob would leave out.
    seven_zip({"a", "-tzip", "-mem=AES256", "-ppelwun", "aes7.zip", "./src/*"});

    for (auto const* name : {"aes.zip", "crypto.zip", "plain.zip", "aes7.zip"}) {
        SCOPED_TRACE(name);
        // Files left by the previous archive would otherwise satisfy the checks below.
        fs::remove_all(m_tree.path("out"));
        fs::create_directories(m_tree.path("out"));
        // The streamed part is evaluated only when the assertion fails, so a pack that opens is
        // unpacked once.
        ASSERT_TRUE(unpack(m_tree.path(name), "zip").has_value()) << unpack(m_tree.path(name), "zip").error();
        EXPECT_EQ(m_tree.read("out/Mods/a.txt"), "alpha content, long enough for AES");
        EXPECT_EQ(m_tree.read("out/Mods/中文.txt"), "中文");
        EXPECT_EQ(m_tree.read("out/.mod-manager.db"), "db");
    }
}

TEST_F(PackExtract, AWrongPasswordIsToldAndNeverTriedWithSevenZip)
{
    // A 7-Zip on PATH that would succeed at anything records whether it ran.
    fake_tool("bin", "7zz", "echo ran >> \"$(dirname \"$0\")/calls\"\nexit 0\n");
    // From here the unpacker can find the fake, which ends with 0 whatever it is asked.
    m_machine.environment().set("PATH", m_tree.path("bin").string());
    write_pack_zip(m_tree.path("aes.zip"), {{"a.txt", "alpha content"}}, ZIP_EM_AES_256, "qwerty");
    write_pack_zip(m_tree.path("crypto.zip"), {{"a.txt", "alpha content"}}, ZIP_EM_TRAD_PKWARE, "qwerty");
    m_tree.write("src/a.txt", "alpha content");
    // Has to reach the real 7zz: the fake would make no archive and would leave the `calls` file
    // that the last line rules out.
    seven_zip({"a", "-tzip", "-mem=AES256", "-pqwerty", "aes7.zip", "./src/a.txt"});
    for (auto const* name : {"aes.zip", "aes7.zip"}) {
        SCOPED_TRACE(name);
        // The format is given in capitals here and in small letters elsewhere; both are accepted.
        EXPECT_EQ(unpack(m_tree.path(name), "ZIP").error(), "整合包密码错误。");
    }
    // Traditional encryption checks a password against one byte of a random
    // header, so one wrong password in 256 gets as far as the entry's CRC.
    auto const crypto = unpack(m_tree.path("crypto.zip"), "ZIP").error();
    if (crypto != "整合包密码错误。") {
        EXPECT_EQ(crypto, "ZIP 整合包解密失败，密码错误或文件损坏：CRC error");
    }
    // Checked after all three archives, so a single start of the fake for any of them would show.
    EXPECT_FALSE(fs::exists(m_tree.path("bin/calls")));
}

TEST_F(PackExtract, UnsafeNamesAndLinksAreRefusedBeforeAnythingOutsideIsWritten)
{
    // The error quotes the entry's name with backslashes turned into slashes, which is why the
    // last case expects `../evil.txt` for `..\evil.txt`.
    struct Case {
        std::string name;
        std::string error;
    } cases[] = {
        {"../evil.txt", "整合包包含不安全路径：../evil.txt"},
        {"a/../../evil.txt", "整合包包含不安全路径：a/../../evil.txt"},
        {"/abs/evil.txt", "整合包包含不安全路径：/abs/evil.txt"},
        {"C:/evil.txt", "整合包包含不安全路径：C:/evil.txt"},
        {"..\\evil.txt", "整合包包含不安全路径：../evil.txt"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A harmless entry comes first, so the refusal has to come from looking at the second one.
        write_pack_zip(m_tree.path("bad.zip"), {{"ok.txt", "ok"}, {c.name, "evil"}}, ZIP_EM_TRAD_PKWARE);
        EXPECT_EQ(unpack(m_tree.path("bad.zip"), "zip").error(), c.error);
        // This is where the first two names would land: `out/../evil.txt` and
        // `out/a/../../evil.txt` both resolve to the file beside `out`.
        EXPECT_FALSE(fs::exists(m_tree.path("evil.txt")));
        EXPECT_FALSE(fs::exists(m_tree.path("abs")));
    }
}

TEST_F(PackExtract, TheLimitsCountFilesAndDeclaredBytes)
{
    // Three files of 4 bytes and one folder, which makes 3 files and 12 bytes if folders are not
    // counted.
    write_pack_zip(m_tree.path("three.zip"), {{"a", "1234"}, {"b/", "", true}, {"b/c", "1234"}, {"d", "1234"}},
        ZIP_EM_AES_256);
    // The first number bounds the files, the second the bytes. Four entries pass a limit of 3, so
    // `b/` does not count.
    m_setup.limits = {3, 1000};
    EXPECT_TRUE(unpack(m_tree.path("three.zip"), "zip").has_value());
    m_setup.limits = {2, 1000};
    EXPECT_EQ(unpack(m_tree.path("three.zip"), "zip").error(), "整合包展开后的文件数量或大小超过安全上限。");
    // Exactly 12 bytes are allowed: a total equal to the limit still passes.
    m_setup.limits = {3, 12};
    EXPECT_TRUE(unpack(m_tree.path("three.zip"), "zip").has_value());
    // `a` and `b/c` make 8 bytes; `d` would make 12 and exceeds 11, so extraction stops before it.
    m_setup.limits = {3, 11};
    // The runs above filled `out`, and the list at the end has to show this run alone.
    fs::remove_all(m_tree.path("out"));
    fs::create_directories(m_tree.path("out"));
    EXPECT_EQ(unpack(m_tree.path("three.zip"), "zip").error(), "整合包展开后的文件数量或大小超过安全上限。");
    // The file over the limit was never begun.
    EXPECT_EQ(files_below(m_tree.path("out")), (std::vector<std::string> {"a", "b/", "b/c"}));
}

// Makes 7-Zip listing text with entries f0, f1 and so on, all of one size. The header has a `Path`
// line of its own before the dashes, which the parser must not count.
std::string listing_of(std::size_t entries, std::string const& size = "1")
{
    std::string text = "7-Zip 23.01\n\n--\nPath = pack.tar\nType = tar\n\n----------\n";
    for (std::size_t i = 0; i < entries; ++i)
        text += "Path = f" + std::to_string(i) + "\nFolder = -\nSize = " + size + "\n\n";
    return text;
}

TEST(PackListing, TwoHundredThousandEntriesPassAndOneMoreFails)
{
    // Default limits. 200,000 entries just pass; had the header's `Path = pack.tar` been counted
    // as well, they would be one too many.
    PackLimits limits;
    EXPECT_TRUE(check_seven_zip_pack_listing(listing_of(200'000), limits).has_value());
    EXPECT_EQ(check_seven_zip_pack_listing(listing_of(200'001), limits).error(),
        "整合包展开后的文件数量或大小超过安全上限。");
}

TEST(PackListing, TheSltParserTable)
{
    // Ten files and 100 bytes: three entries of 34 make 102 and fail by size, eleven entries of 1
    // fail by number.
    PackLimits limits {10, 100};
    // The size cases mark the edges of the number parser: `+5` is accepted but a lone `+` is not,
    // and 18446744073709551616 is 2^64, one more than 64 bits hold. Links are recognised either by
    // the `l` that starts the mode or by a `Symbolic Link` line.
    struct Case {
        char const* label;
        std::string listing;
        // No value means that the listing has to pass.
        std::optional<std::string> error;
    } cases[] = {
        {"a clean listing", listing_of(3), std::nullopt},
        {"no entries", "7-Zip\n----------\n\n", "整合包中没有找到可解压的文件。"},
        {"entries only before the separator", "Path = a.txt\nSize = 1\n", "整合包中没有找到可解压的文件。"},
        {"a size with a letter", listing_of(1, "12a"), "整合包目录包含无效的文件大小。"},
        {"a lone sign", listing_of(1, "+"), "整合包目录包含无效的文件大小。"},
        {"a negative size", listing_of(1, "-1"), "整合包目录包含无效的文件大小。"},
        {"a leading plus", listing_of(1, "+5"), std::nullopt},
        {"a size beyond 64 bits", listing_of(1, "18446744073709551616"), "整合包目录包含无效的文件大小。"},
        {"sizes over the limit", listing_of(3, "34"), "整合包展开后的文件数量或大小超过安全上限。"},
        {"entries over the limit", listing_of(11), "整合包展开后的文件数量或大小超过安全上限。"},
        {"an unsafe path", "----------\nPath = ../x\nSize = 1\n", "整合包包含不安全路径：../x"},
        {"a link by its mode", "----------\nPath = l\nAttributes = A lrwxrwxrwx\nSize = 1\n",
            "整合包不允许包含符号链接：l"},
        {"a link line", "----------\nPath = l\nSymbolic Link = /etc/passwd\n", "整合包不允许包含符号链接：l"},
        {"trimmed lines with carriage returns", "----------\r\n  Path = a  \r\n  Size = 3 \r\n", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto checked = check_seven_zip_pack_listing(c.listing, limits);
        if (c.error)
            EXPECT_EQ(checked.error(), *c.error);
        else
            EXPECT_TRUE(checked.has_value()) << checked.error();
    }
}

TEST_F(PackExtract, AFakeSevenZipListingOneEntryTooManyIsRefusedBeforeExtracting)
{
    // Kept in a file that the fake prints with `cat`, so that several megabytes of text need not
    // be part of the script.
    auto listing = m_tree.write("listing.txt", listing_of(200'001));
    fake_tool("bin", "7zz",
        "if [ \"$1\" = l ]; then cat '" + listing.string() + "'; exit 0; fi\necho x >> \"$(dirname \"$0\")/extracted\"\n");
    m_machine.environment().set("PATH", m_tree.path("bin").string());
    // The content is irrelevant, since the fake answers without reading the pack.
    auto pack = m_tree.write("pack.tar", "not read by us");
    // The general sentence comes first, then in parentheses the tool's path and its own reason.
    EXPECT_EQ(unpack(pack, "tar").error(), "无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。（" + m_tree.path("bin/7zz").string() + "：整合包展开后的文件数量或大小超过安全上限。）");
    // The fake writes this file when called with anything but `l`, so its absence shows that the
    // listing was judged before extraction.
    EXPECT_FALSE(fs::exists(m_tree.path("bin/extracted")));
}

TEST_F(PackExtract, SevenZipGetsThePasswordAndTheArgumentsInOrder)
{
    // Logs its arguments, lists one valid entry, then fails the extraction with text on both
    // output streams. `printf` needs the `--` because its format begins with dashes.
    fake_tool("bin", "7zz",
        "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\nif [ \"$1\" = l ]; then printf -- '----------\\nPath = a\\nSize = 1\\n'; "
        "exit 0; fi\necho bad data; echo wrong >&2; exit 2\n");
    m_machine.environment().set("PATH", m_tree.path("bin").string());
    auto pack = m_tree.write("pack.tgz", "x");
    auto out = m_tree.path("out");
    // Standard output and standard error both reach the message, joined by a full-width semicolon.
    EXPECT_EQ(unpack(pack, "gz").error(), "无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。（" + m_tree.path("bin/7zz").string() + "：bad data；wrong）");
    // The whole log is compared, so it also proves that there were two calls and no more: the
    // listing, then the extraction.
    EXPECT_EQ(m_tree.read("bin/calls"),
        "l -slt -ppelwun " + pack.string() + "\nx -y -ppelwun " + pack.string() + " -o" + out.string() + "\n");
}

TEST_F(PackExtract, SevenZipPacksGoThroughTheExternalSevenZipWithThePassword)
{
    m_tree.write("src/Mod/a.txt", "alpha");
    m_tree.write("src/Mod/sub/b.txt", "beta");
    // `-mhe=on` encrypts the header as well, so even the names need the password; `-mhe=off` below
    // encrypts the contents alone.
    seven_zip({"a", "-t7z", "-ppelwun", "-mhe=on", "he.7z", "./src/Mod"});
    seven_zip({"a", "-t7z", "-ppelwun", "-mhe=off", "nohe.7z", "./src/Mod"});
    m_machine.environment().set("PATH", "/usr/bin");
    for (auto const* name : {"he.7z", "nohe.7z"}) {
        SCOPED_TRACE(name);
        // A half-made folder of the in-process try is cleared first.
        m_tree.write("out/leftover.txt", "old");
        ASSERT_TRUE(unpack(m_tree.path(name), "7z").has_value()) << unpack(m_tree.path(name), "7z").error();
        // The list is complete, so `leftover.txt` must be gone, and in the second round the first
        // pack's files must not add anything.
        EXPECT_EQ(files_below(m_tree.path("out")), (std::vector<std::string> {"Mod/", "Mod/a.txt", "Mod/sub/", "Mod/sub/b.txt"}));
    }
}

TEST_F(PackExtract, WithoutSevenZipBothTextsAreGiven)
{
    m_tree.write("src/a.txt", "alpha");
    seven_zip({"a", "-t7z", "-ppelwun", "-mhe=off", "nohe.7z", "./src/a.txt"});
    seven_zip({"a", "-t7z", "-ppelwun", "-mhe=on", "he.7z", "./src/a.txt"});
    m_machine.environment().set("PATH", m_tree.path("emptybin").string());
    for (auto const* name : {"he.7z", "nohe.7z"}) {
        SCOPED_TRACE(name);
        // No candidate was found on PATH, so the fallback's sentence ends without parentheses.
        EXPECT_EQ(unpack(m_tree.path(name), "7z").error(),
            "整合包密码错误。；外部 7-Zip 兜底也失败：无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。");
    }
    // With a candidate that cannot read it, its record follows in parentheses.
    fake_tool("bin", "7zz", "exit 2\n");
    m_machine.environment().set("PATH", m_tree.path("bin").string());
    EXPECT_EQ(unpack(m_tree.path("he.7z"), "7z").error(),
        "整合包密码错误。；外部 7-Zip 兜底也失败：无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。（"
            + m_tree.path("bin/7zz").string() + "：读取整合包目录失败，请确认密码和文件格式正确。）");
}

// Runs the PackExtract fixture with a PATH folder that holds links to just the two RAR tools.
class RarPack : public PackExtract {
protected:
    // gtest calls this after the fixture's constructor, so `m_tree` is ready.
    void SetUp() override
    {
        // unar and lsar alone, no 7-Zip: the road a RAR pack takes on Debian.
        fs::create_directories(m_tree.path("unarbin"));
        fs::create_symlink("/usr/bin/unar", m_tree.path("unarbin/unar"));
        fs::create_symlink("/usr/bin/lsar", m_tree.path("unarbin/lsar"));
    }
};

TEST_F(RarPack, UnarReadsAStoredPackGivenThePassword)
{
    for (auto version : {test::RarVersion::Rar4, test::RarVersion::Rar5}) {
        fs::remove_all(m_tree.path("out"));
        fs::create_directories(m_tree.path("out"));
        auto pack = m_tree.write("pack.rar",
            test::build_stored_rar(version, {{"Mod", "", true}, {"Mod/a.txt", "alpha"}, {"Mod/b.txt", "beta"}}));
        m_machine.environment().set("PATH", m_tree.path("unarbin").string());
        // Called directly and not through `unpack`, because a stored RAR would be read in process
        // and unar would not be tried. Despite its name the call also extracts, as the next checks
        // show.
        ASSERT_TRUE(list_pack_with_seven_zip(pack, m_tree.path("out"), true, m_setup).has_value());
        EXPECT_EQ(files_below(m_tree.path("out")), (std::vector<std::string> {"Mod/", "Mod/a.txt", "Mod/b.txt"}));
        EXPECT_EQ(m_tree.read("out/Mod/b.txt"), "beta");
    }
}

TEST_F(RarPack, TheLsarListingIsCheckedAsTheSevenZipOneIs)
{
    // One listing for each rule: path, link, size and emptiness. The third exceeds the 1000 bytes
    // set below with a single entry of 2000.
    struct Case {
        std::string contents;
        std::string reason;
    } cases[] = {
        {R"([{"XADFileName":"../evil.txt","XADFileSize":1}])", "整合包包含不安全路径：../evil.txt"},
        {R"([{"XADFileName":"l","XADIsLink":1,"XADFileSize":1}])", "整合包不允许包含符号链接：l"},
        {R"([{"XADFileName":"a","XADFileSize":2000}])", "整合包展开后的文件数量或大小超过安全上限。"},
        {R"([])", "整合包中没有找到可解压的文件。"},
    };
    m_setup.limits = {10, 1000};
    auto pack = m_tree.write("pack.rar", "x");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.contents);
        // Wraps the case's entries in the outer object in which lsar prints its JSON.
        m_tree.write("fake/listing.json", R"({"lsarFormatVersion":2,"lsarContents":)" + c.contents + "}");
        fake_tool("fake", "lsar", "cat \"$(dirname \"$0\")/listing.json\"\n");
        fake_tool("fake", "unar", "echo ran >> \"$(dirname \"$0\")/calls\"\n");
        m_machine.environment().set("PATH", m_tree.path("fake").string());
        // The reason is filed under unar's path although lsar supplied the listing.
        EXPECT_EQ(list_pack_with_seven_zip(pack, m_tree.path("out"), true, m_setup).error(),
            "无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。（" + m_tree.path("fake/unar").string() + "："
                + c.reason + "）");
        // The fake unar logs each start, so a refused listing must have kept it from running.
        EXPECT_FALSE(fs::exists(m_tree.path("fake/calls")));
    }
}

TEST_F(RarPack, ADamagedPackWithoutUnarGivesBothTexts)
{
    // The RAR signature ends in a zero byte, so its length is given; as a plain C string it would
    // lose that byte. What follows is no valid header.
    auto pack = m_tree.write("pack.rar", std::string("Rar!\x1A\x07\x00", 7) + std::string(64, '\x01'));
    m_machine.environment().set("PATH", m_tree.path("emptybin").string());
    auto failed = unpack(pack, "rar");
    ASSERT_FALSE(failed.has_value());
    // The text between the two ends comes from the in-process reader and is left open.
    EXPECT_TRUE(failed.error().starts_with("RAR 整合包")) << failed.error();
    EXPECT_TRUE(failed.error().ends_with("；外部 7-Zip 兜底也失败：无法解压该整合包，请确认格式受 7-Zip 支持且密码正确。"))
        << failed.error();
    // A stored pack reads in process.
    auto stored = m_tree.write("ok.rar", test::build_stored_rar(test::RarVersion::Rar5, {{"a.txt", "alpha"}}));
    // PATH still points to the empty folder, so no external tool can have done this.
    ASSERT_TRUE(unpack(stored, "rar").has_value());
    EXPECT_EQ(m_tree.read("out/a.txt"), "alpha");
}

}
}
