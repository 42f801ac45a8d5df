#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "base/version.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            fmt::print("{} {}\n", korvel::kProductName, korvel::kVersion);
            return 0;
        }
    }
    fmt::print(stderr, "korvel: the desktop window is not built yet; only --version works in this build\n");
    return 1;
}
