/*
 * Tests the translation of mod names, group names and descriptions against a local mock of the
 * text service. The mock answers from a small dictionary and keeps each request, so the tests can
 * compare what was sent with what was stored. A TranslationRun carries the service and credentials
 * through one operation, while the failure memory outlives it and spares later runs a piece that
 * did not translate. Records go in with put(), which stamps them with a fixed time, so that a
 * later write can be noticed. The last tests cover the text helpers and the service address.
 */
#include "library/translation.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/storage_fixture.h"
#include "storage/write_locks.h"
#include "support/log_capture.h"
#include "support/tencent_mock.h"

namespace korvel::library {
namespace {

namespace fs = std::filesystem;

constexpr char kTranslationId[] = "AKIDlibrarytest";
constexpr char kTranslationKey[] = "library-secret-key-7a6b";

// Answers from a small dictionary; a text it does not know comes back as it was sent.
std::map<std::string, std::string> const kDictionary {
    {"SKSE", "脚本扩展"},
    {"Better Jumping", "更好的跳跃"},
    {"Mk2 Better Jumping", "二型更好的跳跃"},
    {"Caf", "咖啡"},
    {"Racer", "赛车手"},
    {"Fix", "修复"},
    {"Cool Mod", "酷模组"},
    {"Jump Pack", "跳跃合集"},
    {"Makes jumping feel better in every way.", "让跳跃在各方面都更好。"},
};

class Translation : public storage::test_support::StorageFixture {
protected:
    Translation()
    {
        m_mock.reply([](test::TencentMock::Asked const& asked) {
            auto it = kDictionary.find(asked.source_text);
            if (it != kDictionary.end())
                return test::TencentMock::target(it->second);
            // Long runs of "a" come back with their byte count, so a test can read from the stored
            // text how much was sent.
            if (asked.source_text.size() > 1000 && asked.source_text.find_first_not_of('a') == std::string::npos)
                return test::TencentMock::target(fmt::format("长文{}", asked.source_text.size()));
            // An unchanged answer stands for a service that could not translate the text.
            return test::TencentMock::target(asked.source_text);
        });
        m_service.base_url = m_mock.base_url();
        // The mock's own certificate file has to be given, or the client would not accept its
        // HTTPS connection.
        m_service.ca_file = m_mock.ca_file();
    }

    void set_credentials(std::string const& id, std::string const& key)
    {
        nlohmann::json settings {{"translationSecretId", id}, {"translationSecretKey", key}};
        write(settings_file(), settings.dump());
    }

    // Skips the settings file and takes the mock's credentials directly. All runs of a test share
    // m_memory, as separate operations would.
    TranslationRun run() { return TranslationRun(m_service, {kTranslationId, kTranslationKey}, m_memory); }

    fs::path mods() const { return m_tree.path("mods"); }

    // Stores the record and then sets the time of every row in the database to 7. A row that still
    // shows 7 later has not been written since.
    void put(std::string const& key, model::SidecarModMetadata const& record)
    {
        auto db = storage::open_sidecar_db(mods());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(storage::upsert_sidecar(**db, key, record));
        (*db)->exec("UPDATE mod_sidecar SET updated_at = 7");
    }
    model::SidecarModMetadata get(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        auto row = storage::select_sidecar(**db, key);
        EXPECT_TRUE(row && row->state == storage::SidecarRow::State::Found);
        return row ? row->record : model::SidecarModMetadata {};
    }
    // Gives -1 when there is no row for the key, which no stamped row can be mistaken for.
    std::int64_t written_at(std::string const& key)
    {
        auto db = storage::open_sidecar_db(mods());
        SQLite::Statement query(**db, "SELECT updated_at FROM mod_sidecar WHERE key = ?1");
        query.bind(1, key);
        return query.executeStep() ? query.getColumn(0).getInt64() : -1;
    }
    // The texts in the order the mock received them, from the start of the test.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> texts;
        for (auto const& asked : m_mock.asked())
            texts.push_back(asked.source_text);
        return texts;
    }

    test::TencentMock m_mock {kTranslationId, kTranslationKey};
    net::TextTranslateService m_service;
    TranslationFailureMemory m_memory;
};

TEST_F(Translation, CredentialsComeTrimmedFromTheSettings)
{
    // A key of blanks counts as no key: the text comes back exactly as given, with its outer
    // blanks, and no request is made.
    set_credentials(kTranslationId, "   ");
    auto none = translate_text(m_context, m_service, "  Better Jumping \n");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, (model::TranslateResult {"  Better Jumping \n", "auto", "zh-CN"}));
    EXPECT_FALSE(start_translation_run(m_context, m_service));

    set_credentials(fmt::format("  {}\t", kTranslationId), fmt::format(" {} ", kTranslationKey));
    auto translated = translate_text(m_context, m_service, "  Better Jumping \n");
    ASSERT_TRUE(translated) << translated.error();
    EXPECT_EQ(*translated, (model::TranslateResult {"更好的跳跃", "auto", "zh-CN"}));
    // U+3000 is the wide space of Chinese text and is trimmed like a normal one. Nothing is left
    // to send, so the answer is empty.
    auto blank = translate_text(m_context, m_service, " \u3000 ");
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, (model::TranslateResult {"", "auto", "zh-CN"}));
    // Three calls but one request: neither the call without a key nor the blank text reached the
    // service.
    EXPECT_EQ(sent(), (std::vector<std::string> {"Better Jumping"}));
    EXPECT_EQ(m_mock.asked().at(0).source, "auto");
    EXPECT_TRUE(start_translation_run(m_context, m_service));
}

TEST_F(Translation, ServiceErrorsPassThroughWithoutTheKey)
{
    set_credentials(kTranslationId, "not-the-key");
    test::LogCapture logs;
    auto refused = translate_text(m_context, m_service, "hello");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), test::TencentMock::kSignatureMismatch);
    // Cut-off JSON is a different case from missing credentials: the call fails, and does not hand
    // the text back as if translation were merely not set up.
    write(settings_file(), "{\"translationSecretId\":");
    auto unreadable = translate_text(m_context, m_service, "hello");
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(start_translation_run(m_context, m_service));
    EXPECT_EQ(logs.text().find("not-the-key"), std::string::npos);
}

TEST_F(Translation, NamesGoPieceByPiece)
{
    struct Case {
        std::string name;
        std::string stored;
        std::vector<std::string> sent;
    };
    // 121 characters without a break: the test expects it to be trimmed and stored, but not sent.
    std::string const long_name(121, 'a');
    // Each case gives the name, the text to store and the pieces sent. Brackets and characters
    // such as "é" split a name, so "Café Racer" goes out as "Caf" and "Racer" with the "é" kept in
    // place. Number pieces such as "1.2" stay behind, but "Mk2" goes with its words. A name with a
    // slash of either kind, or one already in Chinese, is not sent at all.
    Case const cases[] = {
        {"BepInEx", "Bep In Ex", {}},
        {"MelonLoader", "Melon Loader", {}},
        {"bepinex", "bepinex", {}},
        {" UE4SS ", "UE4SS", {}},
        {"[SKSE] Better Jumping", "[脚本扩展] 更好的跳跃", {"SKSE", "Better Jumping"}},
        {"Café Racer", "咖啡é 赛车手", {"Caf", "Racer"}},
        {"Mk2 Better Jumping", "二型更好的跳跃", {"Mk2 Better Jumping"}},
        {"1.2 Fix", "1.2 修复", {"Fix"}},
        {"Cool Mod [2.0]", "酷模组[2.0]", {"Cool Mod"}},
        {" " + long_name + " ", long_name, {}},
        {"SKSE/Better Jumping", "SKSE/Better Jumping", {}},
        {"SKSE\\Better", "SKSE\\Better", {}},
        {"  2024 ", "2024", {}},
        {"更好的跳跃", "更好的跳跃", {}},
        {"", "", {}},
    };
    for (auto const& c : cases) {
        m_mock.server().clear_requests();
        auto before = m_mock.asked().size();
        auto r = run();
        EXPECT_EQ(translate_mod_name(r, c.name), c.stored) << c.name;
        // Only the requests added by this case count, so the list is cut at the number seen before
        // it.
        auto all = sent();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
            << c.name;
    }
}

TEST_F(Translation, APieceThatStaysLatinIsRememberedAfterTwoAttempts)
{
    test::LogCapture logs;
    auto r = run();
    EXPECT_EQ(translate_mod_name(r, "Skyrim"), "Skyrim");
    // One call sends the piece four times: two attempts, each first with the source language
    // "auto" and then with "en".
    EXPECT_EQ(sent(), (std::vector<std::string> {"Skyrim", "Skyrim", "Skyrim", "Skyrim"}));
    std::vector<std::string> sources;
    for (auto const& asked : m_mock.asked())
        sources.push_back(asked.source);
    EXPECT_EQ(sources, (std::vector<std::string> {"auto", "en", "auto", "en"}));
    EXPECT_TRUE(logs.contains("korvel_lib::mod_manager", "name translation returned non-Chinese text: Skyrim"));
    // The memory is keyed by the piece and not by the mod, which is why another name with the same
    // piece profits from it.
    EXPECT_TRUE(m_memory.contains("Skyrim"));
    // Another mod, another run: the piece is not sent again, the rest of the name is.
    auto again = run();
    EXPECT_EQ(translate_mod_name(again, "[Skyrim] Fix"), "[Skyrim] 修复");
    EXPECT_EQ(sent().back(), "Fix");
    // Four requests for "Skyrim" and one for "Fix".
    EXPECT_EQ(m_mock.asked().size(), 5U);
    EXPECT_EQ(logs.text().find(kTranslationKey), std::string::npos);
}

TEST_F(Translation, RecordsGetTheirTextsWrittenBack)
{
    set_credentials(kTranslationId, kTranslationKey);
    model::SidecarModMetadata record;
    record.name = "Better Jumping";
    // The blanks around the group name and the description must not reach the service: the
    // dictionary holds only the trimmed texts, so padded ones would come back untranslated.
    record.group_name = " Jump Pack ";
    record.description = "  Makes jumping feel better in every way. ";
    record.type = "动作";
    record.enabled = true;
    put("jump.zip", record);
    // Another writer changes the row while the request is out; its change stays.
    m_mock.reply([&](test::TencentMock::Asked const& asked) {
        // This write lands between the reading of the record and the storing of its translation.
        // Putting back the whole record as first read would turn the type from "工具" to "动作" again.
        if (asked.source_text == "Makes jumping feel better in every way.") {
            auto db = storage::open_sidecar_db(mods());
            auto row = storage::select_sidecar(**db, "jump.zip");
            auto changed = row->record;
            changed.type = "工具";
            (void)storage::upsert_sidecar(**db, "jump.zip", changed);
        }
        auto it = kDictionary.find(asked.source_text);
        return test::TencentMock::target(it == kDictionary.end() ? asked.source_text : it->second);
    });
    auto r = start_translation_run(m_context, m_service);
    ASSERT_TRUE(r);
    // The path carries the suffix but the record is stored under "jump.zip". No such file exists
    // in the mods folder; the path serves only to find the database and the key.
    ASSERT_TRUE(translate_mod_description_for_path(&*r, "game-a", mods() / "jump.zip.disabled"));
    auto stored = get("jump.zip");
    EXPECT_EQ(stored.name, "更好的跳跃");
    EXPECT_EQ(stored.group_name, "跳跃合集");
    EXPECT_EQ(stored.description, "让跳跃在各方面都更好。");
    EXPECT_EQ(stored.type, "工具");
    EXPECT_EQ(stored.enabled, true);
    // The description is the last text sent, and its source language is given as English instead
    // of being detected.
    EXPECT_EQ(m_mock.asked().back().source, "en");

    // A second pass finds Chinese everywhere: nothing is sent and nothing written.
    (void)storage::open_sidecar_db(mods()).value()->exec("UPDATE mod_sidecar SET updated_at = 7");
    auto requests = m_mock.request_count();
    ASSERT_TRUE(translate_mod_description_for_path(&*r, "game-a", mods() / "jump.zip"));
    EXPECT_EQ(m_mock.request_count(), requests);
    // Still the stamp set just above, so the pass did not even write the same texts again.
    EXPECT_EQ(written_at("jump.zip"), 7);
}

TEST_F(Translation, DescriptionsAreSentOnlyWhenTheyReadAsEnglish)
{
    struct Case {
        std::string description;
        std::optional<std::string> sent;
        // The 5000-byte text is cut to 4001 before it is sent, and the answer to the cut text
        // replaces the whole description. One Chinese character is enough to keep a text back, and
        // so are too few letters among digits. Texts that are not sent stay as they are, blanks
        // included.
        std::string stored;
    };
    Case const cases[] = {
        {std::string(4001, 'a'), std::string(4001, 'a'), "长文4001"},
        {std::string(5000, 'a'), std::string(4001, 'a'), "长文4001"},
        {"Adds the 跳 key.", std::nullopt, "Adds the 跳 key."},
        {"1234 5678 90 v1.2 ok", std::nullopt, "1234 5678 90 v1.2 ok"},
        {"   ", std::nullopt, "   "},
    };
    int number = 0;
    for (auto const& c : cases) {
        auto key = fmt::format("mod{}", number++);
        model::SidecarModMetadata record;
        record.description = c.description;
        put(key, record);
        auto before = m_mock.asked().size();
        auto r = run();
        ASSERT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / key));
        auto all = sent();
        if (c.sent) {
            ASSERT_EQ(all.size(), before + 1) << key;
            EXPECT_EQ(all.back(), *c.sent) << key;
        } else {
            EXPECT_EQ(all.size(), before) << key;
        }
        EXPECT_EQ(get(key).description, c.stored) << key;
    }
}

TEST_F(Translation, TheKeyDropsOnlyAnExactDisabledSuffix)
{
    model::SidecarModMetadata record;
    record.name = "Fix";
    // Two rows that differ only in the suffix, to show which one a path leads to.
    put("Foo", record);
    put("Foo.DISABLED", record);
    auto r = run();
    // "Foo.disabled" loses its suffix and reaches the row "Foo". In capitals the suffix is part of
    // the name, so "Foo.DISABLED" is a key of its own.
    ASSERT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / "Foo.disabled"));
    EXPECT_EQ(get("Foo").name, "修复");
    EXPECT_EQ(get("Foo.DISABLED").name, "Fix");
    ASSERT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / "Foo.DISABLED"));
    EXPECT_EQ(get("Foo.DISABLED").name, "修复");
    // No row, no run, or no folder: nothing to do, no failure.
    EXPECT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / "Other"));
    EXPECT_TRUE(translate_mod_description_for_path(nullptr, "game-a", mods() / "Foo"));
    // A bare file name has no parent folder in which a database could be looked for.
    EXPECT_TRUE(translate_mod_description_for_path(&r, "game-a", fs::path("Foo")));
}

TEST_F(Translation, TheWriteRunsInsideTheOperationsOwnLock)
{
    model::SidecarModMetadata record;
    record.name = "Fix";
    put("Foo", record);
    auto r = run();
    // The lock and the translation name the same game, as in an import that translates before it
    // finishes. The write has to go through while that lock is held and must not wait for it.
    auto done = storage::with_game_write_lock("game-a", "import_mod",
        [&]() -> Result<void> { return translate_mod_description_for_path(&r, "game-a", mods() / "Foo"); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(get("Foo").name, "修复");
}

TEST_F(Translation, AStalledServiceCostsOneTimeLimitPerOperation)
{
    // The mock accepts requests but holds back its answers, so a call ends only through the 300 ms
    // limit.
    m_mock.stall();
    m_service.limit = std::chrono::milliseconds(300);
    model::SidecarModMetadata record;
    record.name = "Better Jumping";
    record.description = "Makes jumping feel better in every way.";
    put("a", record);
    put("b", record);
    auto r = run();
    // A time-out is no failure of the operation: both calls succeed and the records keep their
    // texts.
    EXPECT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / "a"));
    EXPECT_TRUE(translate_mod_description_for_path(&r, "game-a", mods() / "b"));
    m_mock.release();
    // The first time-out switches the whole run off. The two records hold four texts, and waiting
    // for each would cost four limits instead of one.
    EXPECT_TRUE(r.switched_off());
    // On a loaded machine the limit can pass before the first request is
    // even read; never does a second one follow.
    EXPECT_LE(m_mock.request_count(), 1U);
    EXPECT_EQ(get("a").name, "Better Jumping");
    EXPECT_EQ(get("b").description, "Makes jumping feel better in every way.");
    EXPECT_EQ(written_at("a"), 7);
    // A time-out says nothing about the piece: a later operation sends it again.
    EXPECT_FALSE(m_memory.contains("Better Jumping"));
}

TEST(TranslationTexts, ReadableFormsAndSlogans)
{
    // A space goes in where a small letter is followed by a capital: "BepInEx" becomes "Bep In
    // Ex", while "ABCdef" and "UE4SS" have no such place. Underscores, hyphens and runs of blanks,
    // U+3000 included, become one space.
    std::pair<char const*, char const*> const readable[] = {
        {"BepInEx", "Bep In Ex"},
        {"UE4SS", "UE4SS"},
        {"ABCdef", "ABCdef"},
        {"my_cool-mod", "my cool mod"},
        {"  a\u3000\t b ", "a b"},
        {"", ""},
    };
    for (auto const& [text, expected] : readable)
        EXPECT_EQ(humanize_name(text), expected) << text;
    // Letter case and the hyphen make no difference to the slogan, but all of its words are
    // needed: "an open source manager" lacks "mod" and does not count.
    EXPECT_TRUE(is_generic_blurb("Get the Open-Source Mod Manager today"));
    EXPECT_TRUE(is_generic_blurb("AN OPEN SOURCE MOD MANAGER"));
    EXPECT_TRUE(is_generic_blurb("一款强大开源的工具"));
    EXPECT_FALSE(is_generic_blurb("an open source manager"));
    EXPECT_FALSE(is_generic_blurb(""));
    EXPECT_TRUE(holds_chinese("a跳"));
    // Japanese kana and Korean letters are not taken for Chinese.
    EXPECT_FALSE(holds_chinese("ア한"));
    // Whole characters are taken until the text has passed 4000 bytes, so none is cut in half. "é"
    // has two bytes: 3999 + 2 gives 4001 and "bc" is dropped.
    EXPECT_EQ(description_to_send(std::string(3999, 'a') + "é" + "bc").size(), 4001U);
    // At exactly 4000 bytes one more character still goes in, so 4000 + 2 gives 4002 and "z" is
    // dropped.
    EXPECT_EQ(description_to_send(std::string(4000, 'a') + "éz").size(), 4002U);
}

// The address comes from the machine's endpoints file, not the test program's.
TEST(TranslationService, ReadsTheMachinesEndpointsFile)
{
    test::TempTree tree;
    test::TestMachine machine(tree.path("home"));
    auto file = tree.write("endpoints.json", R"({"textTranslation": "https://127.0.0.1:9"})");
    // Set in the test machine's own environment and not in that of the process, so other tests do
    // not see it.
    machine.environment().set("KORVEL_ENDPOINTS", file.string());
    auto service = configured_translation_service(machine);
    ASSERT_TRUE(service) << service.error();
    EXPECT_EQ(service->base_url, "https://127.0.0.1:9");
}

}
}
