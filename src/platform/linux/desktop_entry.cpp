#include "platform/desktop_entry.h"

namespace korvel::platform {

// Inside a quoted Exec argument `"`, `` ` ``, `$` and `\` take a backslash;
// a literal `%` is written `%%`; the key file format then doubles every
// backslash once more.
std::string desktop_exec_argument(std::string const& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}
