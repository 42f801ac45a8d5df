#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/host/page_protocol.h"

namespace korvel::shell {
namespace {

using Kind = ByteRange::Kind;

TEST(AcceptEncoding, BrotliIsTakenWhenNamedOrCoveredByTheWildcard)
{
    struct Case {
        char const* header;
        bool brotli;
    };
    Case const cases[] = {
        {"gzip, deflate, br", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"gzip, br ; q=1.0", true},
        {"*", true},
        {"", false},
        {"gzip, deflate", false},
        {"br;q=0", false},
        {"gzip, br;q=0.000, *", false},
        {"*;q=0", false},
        {"brotli", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(accepts_brotli(c.header), c.brotli) << c.header;
}

TEST(ByteRange, RangeHeaderIsReadAgainstTheFileSize)
{
    struct Case {
        char const* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    Case const cases[] = {
        {"bytes=0-", 1000, Kind::Part, 0, 999},
        {"bytes=500-", 1000, Kind::Part, 500, 999},
        {"bytes=10-19", 1000, Kind::Part, 10, 19},
        {" bytes=10 - 19 ", 1000, Kind::Part, 10, 19},
        {"bytes=990-5000", 1000, Kind::Part, 990, 999}, // the end is cut to the file
        {"bytes=-100", 1000, Kind::Part, 900, 999},
        {"bytes=-5000", 1000, Kind::Part, 0, 999},
        {"bytes=999-999", 1000, Kind::Part, 999, 999},
        {"bytes=1000-", 1000, Kind::Unsatisfiable},
        {"bytes=1000-1010", 1000, Kind::Unsatisfiable},
        {"bytes=18446744073709551615-", 1000, Kind::Unsatisfiable},
        {"bytes=-0", 1000, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"bytes=-10", 0, Kind::Unsatisfiable},
        // Ignored, so the whole file is served.
        {"bytes=0-1,5-6", 1000, Kind::Whole},
        {"bytes=0-1, 2000-3000", 1000, Kind::Whole},
        {"bytes=20-10", 1000, Kind::Whole},
        {"items=0-10", 1000, Kind::Whole},
        {"bytes=a-", 1000, Kind::Whole},
        {"bytes=5", 1000, Kind::Whole},
        {"bytes=-", 1000, Kind::Whole},
        {"bytes=--5", 1000, Kind::Whole},
        {"bytes=99999999999999999999999-", 1000, Kind::Whole},
        {"", 1000, Kind::Whole},
    };
    for (auto const& c : cases) {
        auto range = parse_byte_range(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

TEST(ByteRange, SliceGivesTheStatusLengthAndContentRange)
{
    struct Case {
        std::optional<std::string_view> header;
        int status;
        std::uint64_t offset;
        std::uint64_t length;
        std::optional<std::string> content_range;
    };
    Case const cases[] = {
        {std::nullopt, 200, 0, 10, std::nullopt},
        {"bytes=2-5", 206, 2, 4, "bytes 2-5/10"},
        {"bytes=4-", 206, 4, 6, "bytes 4-9/10"},
        {"bytes=-3", 206, 7, 3, "bytes 7-9/10"},
        {"bytes=10-", 416, 0, 0, "bytes */10"},
        {"bytes=0-1,4-5", 200, 0, 10, std::nullopt},
        {"bytes=x", 200, 0, 10, std::nullopt},
    };
    for (auto const& c : cases) {
        auto slice = file_slice(c.header, 10);
        auto label = std::string(c.header.value_or("(none)"));
        EXPECT_EQ(slice.status, c.status) << label;
        EXPECT_EQ(slice.offset, c.offset) << label;
        EXPECT_EQ(slice.length, c.length) << label;
        EXPECT_EQ(slice.content_range, c.content_range) << label;
    }
}

}
}
