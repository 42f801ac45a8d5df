#include "base/json/json.h"

namespace korvel::json {

std::string_view skip_byte_order_marks(std::string_view text)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    while (text.starts_with(mark))
        text.remove_prefix(mark.size());
    return text;
}

}
