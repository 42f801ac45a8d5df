#pragma once

// Helpers for the reader tables: a row is an input text and either the exact
// error text or nothing (the read succeeds and the row's own check runs).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/result.h"

namespace korvel::model::test {

struct ErrorCase {
    std::string_view text;
    std::string_view error;
};

template <typename Record, typename Reader>
void expect_errors(Reader reader, std::initializer_list<ErrorCase> cases)
{
    for (auto const& row : cases) {
        Result<Record> record = reader(row.text);
        ASSERT_FALSE(record.has_value()) << "read without error: " << row.text;
        EXPECT_EQ(record.error(), row.error) << "input: " << row.text;
    }
}

template <typename Record>
Record expect_read(Result<Record> record, std::string_view text)
{
    if (!record.has_value()) {
        ADD_FAILURE() << "input: " << text << "\nerror: " << record.error();
        return Record {};
    }
    return std::move(record).value();
}

inline std::string read_golden(std::string_view name)
{
    std::filesystem::path path = std::filesystem::path(KORVEL_SOURCE_DIR) / "tests/data/model" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "golden file missing: " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}
