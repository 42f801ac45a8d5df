#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace korvel::json::writer_records {

struct Entry {
    std::optional<std::string> id;
    std::string name;
    bool enabled = false;
    std::vector<std::string> tags;
};

RecordCodec<Entry> const& json_codec(Tag<Entry>)
{
    static RecordCodec<Entry> const codec {"Entry", {
                                                        field("id", &Entry::id),
                                                        field("name", &Entry::name),
                                                        field("enabled", &Entry::enabled),
                                                        field("tags", &Entry::tags),
                                                    }};
    return codec;
}

struct Profile {
    std::string name;
    std::vector<Entry> entries;
    std::map<std::string, std::string> modes;
    float volume = 0;
    double ratio = 0;
};

RecordCodec<Profile> const& json_codec(Tag<Profile>)
{
    static RecordCodec<Profile> const codec {"Profile", {
                                                            field("name", &Profile::name),
                                                            field("entries", &Profile::entries),
                                                            field("modes", &Profile::modes),
                                                            field("volume", &Profile::volume),
                                                            field("ratio", &Profile::ratio),
                                                        }};
    return codec;
}

struct Answer {
    std::optional<std::string> relative_path;
    std::vector<std::string> owners;
};

RecordCodec<Answer> const& json_codec(Tag<Answer>)
{
    static RecordCodec<Answer> const codec {"Answer", {
                                                          field("relativePath", &Answer::relative_path).omit_when_none(),
                                                          field("owners", &Answer::owners),
                                                      }};
    return codec;
}

}

namespace korvel::json {
namespace {

using namespace writer_records;

TEST(JsonWriter, PrettyLayout)
{
    Profile empty;
    EXPECT_EQ(write_pretty(empty),
        "{\n"
        "  \"name\": \"\",\n"
        "  \"entries\": [],\n"
        "  \"modes\": {},\n"
        "  \"volume\": 0.0,\n"
        "  \"ratio\": 0.0\n"
        "}");

    Profile full;
    full.name = "方案 \"一\"";
    full.entries.push_back(Entry {std::nullopt, "a\\b\n", true, {"x"}});
    full.modes["g|m"] = "copy";
    full.volume = 0.6f;
    full.ratio = 0.1;
    EXPECT_EQ(write_pretty(full),
        "{\n"
        "  \"name\": \"方案 \\\"一\\\"\",\n"
        "  \"entries\": [\n"
        "    {\n"
        "      \"id\": null,\n"
        "      \"name\": \"a\\\\b\\n\",\n"
        "      \"enabled\": true,\n"
        "      \"tags\": [\n"
        "        \"x\"\n"
        "      ]\n"
        "    }\n"
        "  ],\n"
        "  \"modes\": {\n"
        "    \"g|m\": \"copy\"\n"
        "  },\n"
        "  \"volume\": 0.6,\n"
        "  \"ratio\": 0.1\n"
        "}");
    EXPECT_EQ(write_compact(full),
        R"({"name":"方案 \"一\"","entries":[{"id":null,"name":"a\\b\n","enabled":true,"tags":["x"]}],)"
        R"("modes":{"g|m":"copy"},"volume":0.6,"ratio":0.1})");
}

TEST(JsonWriter, RoundTripsAndOmission)
{
    std::string const text = R"({"name":"p","entries":[{"id":"1","name":"n","enabled":false,"tags":[]}],"modes":{},"volume":1.0,"ratio":2.5})";
    auto read = read_text<Profile>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(write_compact(*read), text);
    auto again = read_text<Profile>(write_pretty(*read));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(write_compact(*again), text);

    EXPECT_EQ(write_compact(Answer {}), R"({"owners":[]})");
    // The same type in its stored form, through a codec named at the call.
    static RecordCodec<Answer> const stored {"StoredAnswer", {
                                                                 field("relativePath", &Answer::relative_path),
                                                                 field("owners", &Answer::owners).required(),
                                                             }};
    EXPECT_EQ(write(stored, Answer {}, Style::Compact), R"({"relativePath":null,"owners":[]})");
    EXPECT_EQ(read_text(stored, "{}").error(), "missing field `owners` at line 1 column 2");
    EXPECT_EQ(read_value(stored, nlohmann::json::parse("[]")).error(),
        "invalid length 0, expected struct StoredAnswer with 2 elements");
    EXPECT_EQ(write_compact(Answer {"a/b", {"m"}}), R"({"relativePath":"a/b","owners":["m"]})");
}

TEST(JsonWriter, ControlCharactersAndValues)
{
    EXPECT_EQ(write_compact(std::string("\x01\x1f\x7f\t")), "\"\\u0001\\u001f\x7f\\t\"");
    auto value = nlohmann::ordered_json::parse(R"({"b":1,"a":[],"c":{},"d":-2,"e":1.5})");
    EXPECT_EQ(write_pretty(value), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"d\": -2,\n  \"e\": 1.5\n}");
}

// Texts are written in runs between the characters that need an escape:
// every mix of runs and escapes reads as the JSON library writes it, and the
// numbers at their ends are whole.
TEST(JsonWriter, TextsAndNumbersAsTheLibraryWritesThem)
{
    std::string const texts[] = {"", "plain", "\"", "\\", "a\"b", "\"a\"", "ab\\\\cd", "\n\r\t\b\f", "\x01z\x1f",
        "tail\x7f", "游戏 \"Bar\" Quest\n", std::string("nul\0in", 6), "C:\\Games\\Bar Quest\\"};
    for (auto const& text : texts)
        EXPECT_EQ(write_compact(text), nlohmann::json(text).dump()) << text;
    // Long texts are looked at eight bytes at a time: a character that needs an
    // escape, and its neighbours that need none, at every place of a word.
    for (char c : {'"', '\\', '\n', '\x01', '\x1f', ' ', '!', '#', '[', ']', '\x7f'}) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'x');
            text[at] = c;
            EXPECT_EQ(write_compact(text), nlohmann::json(text).dump()) << int(c) << " at " << at;
        }
    }
    for (std::uint64_t number : {std::uint64_t {0}, std::uint64_t {9}, std::uint64_t {1'700'000'000'000},
             std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(write_compact(number), std::to_string(number));
    for (std::int64_t number : {std::int64_t {-1}, std::numeric_limits<std::int64_t>::min(), std::int64_t {42}})
        EXPECT_EQ(write_compact(number), std::to_string(number));
}

// Indentation deeper than the usual depths is written space by space.
TEST(JsonWriter, DeepPrettyLayoutAsTheLibraryWritesIt)
{
    nlohmann::ordered_json value = "leaf";
    for (int depth = 0; depth < 24; ++depth)
        value = depth % 2 ? nlohmann::ordered_json::array({value, 1}) : nlohmann::ordered_json {{"k", value}};
    EXPECT_EQ(write_pretty(value), value.dump(2));
}

TEST(JsonWriter, FloatTexts)
{
    struct Case {
        double value;
        char const* f32;
        char const* f64;
    };
    Case const cases[] = {
        {0.6, "0.6", "0.6"},
        {1.0, "1.0", "1.0"},
        {-0.0, "-0.0", "-0.0"},
        {100.0, "100.0", "100.0"},
        {0.1, "0.1", "0.1"},
        {1e-7, "1e-7", "1e-7"},
        {0.000123, "0.000123", "0.000123"},
        {1e15, "1e15", "1000000000000000.0"},
        {1e17, "1e17", "1e17"},
        {1.5e300, "null", "1.5e300"},
        {123456.789, "123456.79", "123456.789"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(float_text(static_cast<float>(c.value)), c.f32) << c.value;
        EXPECT_EQ(double_text(c.value), c.f64) << c.value;
    }
    EXPECT_EQ(double_text(std::numeric_limits<double>::quiet_NaN()), "null");
}

}
}
