/*
 * Creates a uniquely named directory on construction, resolves file paths against it, and deletes
 * it with its contents on destruction.
 */
#include "support/temp_tree.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace korvel::test {

TempTree::TempTree()
    : TempTree(std::filesystem::temp_directory_path())
{
}

TempTree::TempTree(std::filesystem::path const& base)
{
    std::string pattern = (base / "korvel-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real directory name afterwards
    // and becomes the root.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_root = pattern;
}

TempTree::~TempTree()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path TempTree::write(std::string_view relative, std::string_view content) const
{
    auto target = m_root / relative;
    std::filesystem::create_directories(target.parent_path());
    // trunc replaces earlier content, and binary keeps the bytes as given.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
    return target;
}

std::string TempTree::read(std::string_view relative) const
{
    std::ifstream in(m_root / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}
