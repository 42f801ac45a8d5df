#pragma once

// A folder of its own for one test, removed when the test ends.

#include <filesystem>
#include <string_view>

namespace korvel::test {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path path(std::string_view relative) const { return m_root / relative; }

    // Writes a file (creating its parent folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path m_root;
};

}
