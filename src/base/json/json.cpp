/*
 * Reads JSON text into an ordered_json whose object keys stay in the order written.
 * parse_keeping_order drops leading byte-order marks, has take_in_order build the value
 * recursively from the input's pull calls, then lets finish refuse anything left over; the first
 * failure ends the read and its text becomes the result's error.
 */
#include "base/json/json.h"

#include <set>

namespace korvel::json {

namespace {

Status take_in_order(Input& in, nlohmann::ordered_json& out)
{
    switch (KORVEL_JSON_TRY(in.peek())) {
    case Token::Null:
        KORVEL_JSON_CHECK(in.take_null());
        out = nullptr;
        return {};
    case Token::Bool:
        out = KORVEL_JSON_TRY(in.take_bool());
        return {};
    // The number's kind is kept, so 5 does not turn into 5.0 and large 64-bit integers lose no
    // digits to a double.
    case Token::Number: {
        auto n = KORVEL_JSON_TRY(in.take_number());
        if (n.kind == Number::Kind::Unsigned)
            out = n.unsigned_value;
        else if (n.kind == Number::Kind::Signed)
            out = n.signed_value;
        else
            out = n.float_value;
        return {};
    }
    case Token::String:
        out = KORVEL_JSON_TRY(in.take_string());
        return {};
    case Token::Array:
        // Set before reading, so that an empty array stays [] and not null.
        out = nlohmann::ordered_json::array();
        KORVEL_JSON_CHECK(in.begin_array());
        while (KORVEL_JSON_TRY(in.next_element())) {
            nlohmann::ordered_json element;
            KORVEL_JSON_CHECK(take_in_order(in, element));
            out.push_back(std::move(element));
        }
        return in.end_array();
    case Token::Object: {
        out = nlohmann::ordered_json::object();
        KORVEL_JSON_CHECK(in.begin_object());
        std::set<std::string, std::less<>> seen;
        while (auto key = KORVEL_JSON_TRY(in.next_key())) {
            // Checked before the member is read, since the assignment below would overwrite the
            // earlier value. locate adds the position, which duplicate_field leaves out.
            if (!seen.insert(*key).second)
                return std::unexpected(in.locate(duplicate_field(*key)));
            nlohmann::ordered_json member;
            KORVEL_JSON_CHECK(take_in_order(in, member));
            out[*key] = std::move(member);
        }
        return in.end_object();
    }
    }
    return {};
}

}

Result<nlohmann::ordered_json> parse_keeping_order(std::string_view text)
{
    TextInput in(skip_byte_order_marks(text));
    nlohmann::ordered_json value;
    if (auto read = take_in_order(in, value); !read)
        return fail_text(read.error().text());
    if (auto end = in.finish(); !end)
        return fail_text(end.error().text());
    return value;
}

std::string_view skip_byte_order_marks(std::string_view text)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    // Loops because several marks may stand in a row. The result still views the caller's text.
    while (text.starts_with(mark))
        text.remove_prefix(mark.size());
    return text;
}

}
