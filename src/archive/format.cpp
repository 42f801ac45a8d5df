/*
 * Names a file's archive format from its content first and its name last. One block of up to 512
 * bytes is read, the signature table is tried in order, then tar's marker, and the extension
 * counts only when none of them matched. So a ZIP renamed to .rar is answered "zip", and a gzipped
 * tar named .tgz is answered "gz".
 */
#include "archive/format.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/texts.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "platform/plain_files.h"

namespace korvel::archive {

namespace {

constexpr std::array<std::string_view, 12> kArchiveExtensions {
    "zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "tbz", "tbz2", "txz", "xz", "zipx"};

struct Signature {
    // The literals carry their own length, so the zero byte that ends the RAR and xz signatures is
    // compared too.
    std::string_view bytes;
    std::size_t offset;
    std::string_view format;
};

using namespace std::string_view_literals;

// In the order they are tried; the first that matches names the format.
constexpr std::array<Signature, 9> kSignatures {{
    {"PK\x03\x04"sv, 0, "zip"},
    {"PK\x05\x06"sv, 0, "zip"},
    {"PK\x07\x08"sv, 0, "zip"},
    {"7z\xBC\xAF\x27\x1C"sv, 0, "7z"},
    {"Rar!\x1A\x07\x00"sv, 0, "rar"},
    {"Rar!\x1A\x07\x01\x00"sv, 0, "rar"},
    {"\x1F\x8B"sv, 0, "gz"},
    {"BZh"sv, 0, "bz2"},
    {"\xFD"
     "7zXZ\x00"sv,
        0, "xz"},
}};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}

bool is_archive_extension(std::string_view extension)
{
    for (auto known : kArchiveExtensions) {
        if (ascii_iequals(extension, known))
            return true;
    }
    return false;
}

Result<std::optional<std::string>> detect_archive_format(std::filesystem::path const& path)
{
    // Opening a FIFO waits for a writer and opening a device can act on it:
    // only a regular file is opened, whatever its name.
    if (auto status = platform::file_status(path); status && !status->regular())
        return fail_text(not_a_regular_file_text(path));
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return fail_text(os_error_text(errno));
    std::array<char, 512> buffer {};
    std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // A short read is normal for a small file; only ferror tells a failed read from the end of the
    // file.
    if (read < buffer.size() && std::ferror(file.get()))
        return fail_text(os_error_text(errno == 0 ? EIO : errno));
    std::string_view head(buffer.data(), read);
    for (auto const& signature : kSignatures) {
        if (head.size() >= signature.offset + signature.bytes.size()
            && head.substr(signature.offset, signature.bytes.size()) == signature.bytes)
            return std::optional<std::string>(std::string(signature.format));
    }
    // The tar marker stands at bytes 257 to 261, hence at least 262 bytes. A tar without it is
    // known only by its extension.
    if (head.size() >= 262 && head.substr(257, 5) == "ustar")
        return std::optional<std::string>("tar");
    // Only the last part counts: "a.tar.GZ" gives ".GZ", and the answer is "gz".
    std::string extension = path.extension().string();
    if (extension.starts_with('.'))
        extension.erase(0, 1);
    if (!extension.empty() && is_valid_utf8(extension) && is_archive_extension(extension))
        return std::optional<std::string>(ascii_lower(extension));
    return std::optional<std::string>();
}

}
