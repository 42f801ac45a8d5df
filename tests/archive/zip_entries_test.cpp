/*
 * Adds a folder and two files to a new zip, checks that unreadable sources are refused, then
 * closes the archive and reopens it through libzip to compare what was stored. The second half
 * finds entries by index, so it depends on the order of the adds: folder 0, save file 1, script 2.
 */
#include <gtest/gtest.h>

#include "archive/zip_entries.h"
#include "support/temp_tree.h"

namespace korvel::archive {
namespace {

TEST(ZipEntries, WrittenAndReadBack)
{
    test::TempTree tree;
    // 5000 equal bytes plus "end" give 5003 bytes, and the distinct tail would show a cut or
    // shifted read.
    auto source = tree.write("src/slot1.sav", std::string(5000, 'a') + "end");
    auto archive_path = tree.path("out.zip");
    int error = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    ZipEntryOptions options;
    ASSERT_TRUE(zip_add_directory_entry(archive, "saves\\slot1", options).has_value());
    ASSERT_TRUE(zip_add_file_entry(archive, source, "saves\\slot1\\slot1.sav", options).has_value());
    ZipEntryOptions exec = options;
    exec.unix_permissions = 0755;
    ASSERT_TRUE(zip_add_file_entry(archive, source, "run.sh", exec).has_value());
    // Read errors are answered, never thrown: a missing file, a folder, and a
    // link to a folder all give the system's text.
    EXPECT_EQ(zip_add_file_entry(archive, tree.path("missing"), "x", options).error(),
        "No such file or directory (os error 2)");
    std::filesystem::create_directories(tree.path("folder"));
    std::filesystem::create_directory_symlink(tree.path("folder"), tree.path("linked"));
    for (auto const* name : {"folder", "linked"})
        EXPECT_EQ(zip_add_file_entry(archive, tree.path(name), name, options).error(), "Is a directory (os error 21)");
    ASSERT_EQ(zip_close(archive), 0);

    archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // Three adds succeeded; the three refused ones must leave no entry behind.
    ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
    // Backslashes come out as slashes, and the folder gains a trailing slash.
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "saves/slot1/");
    EXPECT_STREQ(zip_get_name(archive, 1, 0), "saves/slot1/slot1.sav");

    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 1, 0, &stat), 0);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(stat.size, 5003u);
    zip_file_t* file = zip_fopen_index(archive, 1, 0);
    std::string content(stat.size, '\0');
    EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    EXPECT_EQ(content, std::string(5000, 'a') + "end");

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, 1, 0, &opsys, &attributes);
    // The upper 16 bits hold the Unix mode: 0100000 marks a regular file, and 0644 comes from the
    // untouched options.
    EXPECT_EQ(attributes >> 16, 0100644u);
    zip_file_get_external_attributes(archive, 2, 0, &opsys, &attributes);
    EXPECT_EQ(attributes >> 16, 0100755u);
    zip_close(archive);
}

}
}
