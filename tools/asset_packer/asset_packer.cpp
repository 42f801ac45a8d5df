// Packs a folder into the program: every file is Brotli-compressed into a blob
// beside the generated source, and the source pulls the blobs in with .incbin
// (a C array of a page build with its translation engine would be far too big
// for the compiler) and lists them as korvel::shell::PackedAsset entries. Files
// whose names end in a --raw suffix (large binaries such as ".wasm") are packed
// as they are, so that they are served from the program's bytes with their
// length instead of being decompressed whole for every request.
//
//   korvel_asset_packer <folder> <output.cpp> <name> [--raw <suffix>]... [quality]
//
// The table is the function korvel::assets::<name>(); paths are absolute and
// use '/': "/index.html", "/assets/index.js".

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

bool is_identifier(std::string const& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front())))
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string c_string(std::string const& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The text of an assembler string inside a C string literal: escaped twice.
std::string asm_path(std::string const& path)
{
    std::string quoted;
    for (char c : path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return c_string("\"" + quoted + "\"");
}

// The generated source names each blob's checksum, so that a changed blob
// always changes the source and the object that .incbin'd it is rebuilt.
std::uint64_t fnv1a(std::string const& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool read_file(fs::path const& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_if_changed(fs::path const& path, std::string const& content)
{
    std::string old;
    if (read_file(path, old) && old == content)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}

int main(int argc, char** argv)
{
    constexpr char kUsage[] = "usage: korvel_asset_packer <folder> <output.cpp> <name> [--raw <suffix>]... [quality]\n";
    if (argc < 4) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    fs::path folder = argv[1];
    fs::path output = argv[2];
    std::string name = argv[3];
    int quality = 9;
    std::vector<std::string> raw_suffixes;
    for (int i = 4; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--raw" && i + 1 < argc && argv[i + 1][0] != '\0') {
            raw_suffixes.emplace_back(argv[++i]);
        } else if (i == argc - 1 && !argument.empty() && std::all_of(argument.begin(), argument.end(), [](unsigned char c) { return std::isdigit(c); })) {
            quality = std::atoi(argument.c_str());
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    if (!is_identifier(name)) {
        std::fprintf(stderr, "korvel_asset_packer: '%s' is not a C++ identifier\n", name.c_str());
        return 2;
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::fprintf(stderr, "korvel_asset_packer: %s is not a folder\n", folder.c_str());
        return 1;
    }

    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "korvel_asset_packer: cannot list %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    fs::path blob_dir = output.parent_path() / (name + "_blobs");
    fs::create_directories(blob_dir, error);

    std::ostringstream assembly;
    std::ostringstream entries;
    std::ostringstream declarations;
    std::size_t index = 0;
    for (auto const& file : files) {
        std::string content;
        if (!read_file(file, content)) {
            std::fprintf(stderr, "korvel_asset_packer: cannot read %s\n", file.c_str());
            return 1;
        }
        std::string relative = fs::relative(file, folder).generic_string();
        bool raw = std::any_of(raw_suffixes.begin(), raw_suffixes.end(), [&](std::string const& suffix) { return relative.ends_with(suffix); });
        std::string compressed;
        std::size_t compressed_size = content.size();
        if (raw) {
            compressed = content;
        } else {
            compressed.assign(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            compressed_size = compressed.size();
            if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                    reinterpret_cast<uint8_t const*>(content.data()), &compressed_size, reinterpret_cast<uint8_t*>(compressed.data()))) {
                std::fprintf(stderr, "korvel_asset_packer: cannot compress %s\n", file.c_str());
                return 1;
            }
            compressed.resize(compressed_size);
        }
        fs::path blob = fs::absolute(blob_dir / (std::to_string(index) + (raw ? ".raw" : ".br")));
        if (!write_if_changed(blob, compressed)) {
            std::fprintf(stderr, "korvel_asset_packer: cannot write %s\n", blob.c_str());
            return 1;
        }

        std::string symbol = "korvel_asset_" + name + "_" + std::to_string(index);
        std::string asset_path = "/" + relative;
        assembly << "    \".globl " << symbol << "\\n\"\n"
                 << "    \".balign 16\\n\"\n"
                 << "    \"" << symbol << ":\\n\"\n"
                 << "    \".incbin \" " << asm_path(blob.string()) << " \"\\n\"\n";
        declarations << "extern \"C\" unsigned char const " << symbol << "[];\n";
        entries << "        { " << c_string(asset_path) << ", " << symbol << ", " << compressed_size << "u, " << content.size() << "u, "
                << (raw ? "shell::PackedEncoding::Raw" : "shell::PackedEncoding::Brotli") << " }, // " << std::hex << fnv1a(compressed) << std::dec << "\n";
        ++index;
    }

    std::ostringstream source;
    source << "// Generated by korvel_asset_packer from " << folder.generic_string() << "; do not edit.\n"
           << "#include <span>\n\n#include \"shell/host/asset_table.h\"\n\n";
    if (index > 0) {
        source << "__asm__(\n    \".section .rodata\\n\"\n"
               << assembly.str() << "    \".previous\\n\");\n\n"
               << declarations.str() << "\n";
    }
    source << "namespace korvel::assets {\n\n"
           << "std::span<shell::PackedAsset const> " << name << "()\n{\n";
    if (index > 0) {
        source << "    static shell::PackedAsset const entries[] = {\n"
               << entries.str() << "    };\n"
               << "    return entries;\n";
    } else {
        source << "    return {};\n";
    }
    source << "}\n\n}\n";
    if (!write_if_changed(output, source.str())) {
        std::fprintf(stderr, "korvel_asset_packer: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
