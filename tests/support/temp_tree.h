#pragma once

// A folder of its own for one test, removed when the test ends. Paths are
// relative to its root; an absolute path stands for itself.

#include <filesystem>
#include <string_view>

namespace korvel::test {

class TempTree {
public:
    TempTree();
    // Inside `base` instead of the system's temp folder (a second device, say).
    explicit TempTree(std::filesystem::path const& base);
    ~TempTree();
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path path(std::string_view relative) const { return m_root / relative; }

    // Writes a file (creating its parent folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // The file's content; empty when it cannot be read.
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path m_root;
};

}
