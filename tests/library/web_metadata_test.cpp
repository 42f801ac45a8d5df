/*
 * Runs attach_web_download_metadata on mods in a temporary tree, then compares the sidecar row it
 * stored with the files it left inside the mod. The attach calls within a test build on each
 * other, because a later call often checks that texts stored by an earlier one are still there, so
 * their order matters.
 */
#include "library/web_metadata.h"

#include <gtest/gtest.h>

#include "platform/file_layer.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "support/fault_file_layer.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

class WebMetadata : public storage::test_support::StorageFixture {
protected:
    void SetUp() override
    {
        m_env[std::string(storage::kStorageDirEnv)] = m_tree.path("store").string();
        fs::create_directories(mods());
    }
    fs::path mods() const { return m_tree.path("mods"); }
    // Opens the database anew on each call, so it sees what attach stored. A key without a usable
    // row gives a default record, so a missing row and a row with nothing set look alike to the
    // tests.
    model::SidecarModMetadata record(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        auto row = storage::select_sidecar(**db, key);
        return row && row->state == storage::SidecarRow::State::Found ? row->record : model::SidecarModMetadata {};
    }
    Result<void> attach(fs::path const& mod, std::optional<std::string> title, std::optional<std::string> description,
        std::optional<fs::path> picture)
    {
        return attach_web_download_metadata(m_files, "g", mod, title, description, picture);
    }

    korvel::test::FaultFileLayer m_files;
};

TEST_F(WebMetadata, AFolderModTakesThePagesTextsAndCover)
{
    write(mods() / "Mod/a.txt", "a");
    auto picture = m_tree.write("dl/preview.PNG", "png bytes");
    auto done = attach(mods() / "Mod", " 标题 ", "  页面描述  ", picture);
    ASSERT_TRUE(done) << done.error();
    auto r = record("Mod");
    EXPECT_EQ(r.name, "标题");
    EXPECT_EQ(r.description, "页面描述");
    auto assets = mods() / "Mod/.mod-manager-assets/web-preview";
    EXPECT_EQ(r.image, (assets / "cover.png").string());
    EXPECT_EQ(m_tree.read((assets / "cover.png").string()), "png bytes");
    EXPECT_EQ(m_tree.read((assets / "description.txt").string()), "页面描述");

    struct Case {
        std::string picture;
        std::string cover;
    };
    // The cover takes the picture's extension in lower case, so p.WebP gives cover.webp, while
    // .svg and a name with no extension both fall back to cover.jpg. The bytes are copied
    // unchanged, whatever the new name says.
    Case const cases[] = {{"dl/preview.svg", "cover.jpg"}, {"dl/preview", "cover.jpg"}, {"dl/p.WebP", "cover.webp"}};
    for (auto const& c : cases) {
        auto path = m_tree.write(c.picture, "bytes of " + c.picture);
        ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, std::nullopt, path));
        EXPECT_EQ(record("Mod").image, (assets / c.cover).string()) << c.picture;
        EXPECT_EQ(m_tree.read((assets / c.cover).string()), "bytes of " + c.picture);
    }
    // The texts stay when none are given; a missing picture changes nothing.
    ASSERT_TRUE(attach(mods() / "Mod", " ", std::nullopt, m_tree.path("dl/none.png")));
    // The title passed above is a single space, which counts as none.
    EXPECT_EQ(record("Mod").name, "标题");
    EXPECT_EQ(record("Mod").description, "页面描述");
}

TEST_F(WebMetadata, ASloganAFileModAndRefusals)
{
    write(mods() / "Mod/a.txt", "a");
    ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, "Real text", std::nullopt));
    // This text is not taken as a description, yet the call succeeds; the row and description.txt
    // both keep the earlier text.
    ASSERT_TRUE(attach(mods() / "Mod", std::nullopt, "The Open-Source Mod Manager for you", std::nullopt));
    EXPECT_EQ(record("Mod").description, "Real text");
    EXPECT_EQ(m_tree.read((mods() / "Mod/.mod-manager-assets/web-preview/description.txt").string()), "Real text");

    write(mods() / "one.pak", "x");
    auto picture = m_tree.write("dl/p.png", "png");
    ASSERT_TRUE(attach(mods() / "one.pak", "名", "说明", picture));
    EXPECT_EQ(record("one.pak").name, "名");
    EXPECT_EQ(record("one.pak").description, "说明");
    // A mod that is a single file has no folder to hold a cover, so only its texts are stored.
    EXPECT_FALSE(record("one.pak").image);
    EXPECT_FALSE(fs::exists(mods() / ".mod-manager-assets"));

    auto no_parent = attach(fs::path("Mod"), "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "无法识别模组目录。");
    // A lone 0xFF byte is not valid UTF-8, so it cannot serve as a text key.
    auto bad_name = attach(mods() / "\xff", "t", std::nullopt, std::nullopt);
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error(), "无法识别模组文件名。");

    // A cover that cannot be copied fails the whole step: the record stays.
    m_files.set_rule([](korvel::test::FileCallRecord const& call) -> std::optional<int> {
        if (call.call == korvel::test::FileCall::Open && call.path.filename().string().starts_with("cover."))
            return EACCES;
        return std::nullopt;
    });
    auto refused = attach(mods() / "Mod", "不会写入", std::nullopt, picture);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "保存网页预览图失败: " + os_error_text(EACCES));
    // No earlier call in this test gave Mod a title, so an unset name proves that the refused one
    // was not written.
    EXPECT_EQ(record("Mod").name, std::nullopt);
}

}
}
