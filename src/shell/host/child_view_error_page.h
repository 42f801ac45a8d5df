#pragma once

// The page a child view shows in place of one that cannot be reached: our
// own HTML, in Chinese, naming the address (escaped, so nothing of it is read
// as markup) with a 重试 button that loads the address again. Only a click of
// the user's counts; a script's click does nothing.

#include <string>
#include <string_view>

namespace korvel::shell {

// The address as text inside an HTML element or a quoted attribute.
std::string html_escaped(std::string_view text);

std::string child_view_error_page(std::string_view url);

}
