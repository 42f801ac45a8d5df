#pragma once

// Stored (uncompressed) RAR archives built byte by byte, in the RAR 4 and the
// RAR 5 layout: no Debian tool creates RAR, and stored entries are enough to
// exercise the readers, the names and the fallbacks.

#include <cstddef>
#include <string>
#include <vector>

namespace korvel::test {

struct RarItem {
    std::string name; // "/" between parts; UTF-8 for RAR 5, any bytes for RAR 4
    std::string content;
    bool directory = false;
};

enum class RarVersion {
    Rar4,
    Rar5,
};

std::string build_stored_rar(RarVersion version, std::vector<RarItem> const& items);

// The volumes of a stored set (first to last), each holding at most
// `volume_bytes` of data: a file that does not fit goes on in the next one.
// A RAR4 set says whether it is named X.partN.rar or X.rar, X.r00, ...
std::vector<std::string> build_stored_rar_volumes(
    RarVersion version, std::vector<RarItem> const& items, std::size_t volume_bytes, bool part_names = true);

}
