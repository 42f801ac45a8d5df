#pragma once

// An asset table built in the test from plain texts, compressed as the packer
// does, or kept raw for the paths named so.

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>

#include "shell/host/asset_table.h"

namespace korvel::test {

class PackedFixture {
public:
    explicit PackedFixture(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> const& raw = {})
    {
        for (auto& [path, content] : files) {
            if (std::find(raw.begin(), raw.end(), path) != raw.end()) {
                m_paths.push_back(path);
                m_blobs.push_back(content);
                m_entries.push_back({m_paths.back().c_str(), reinterpret_cast<unsigned char const*>(m_blobs.back().data()),
                    content.size(), content.size(), shell::PackedEncoding::Raw});
                continue;
            }
            std::string compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            std::size_t size = compressed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                reinterpret_cast<uint8_t const*>(content.data()), &size, reinterpret_cast<uint8_t*>(compressed.data()));
            compressed.resize(size);
            m_paths.push_back(path);
            m_blobs.push_back(std::move(compressed));
            m_entries.push_back({m_paths.back().c_str(), reinterpret_cast<unsigned char const*>(m_blobs.back().data()), size, content.size()});
        }
    }
    shell::AssetTable table() const { return shell::AssetTable(m_entries); }

private:
    std::deque<std::string> m_paths;
    std::deque<std::string> m_blobs;
    std::vector<shell::PackedAsset> m_entries;
};

}
