#pragma once

// Base64 of RFC 4648. What we write and what a `data:` URL carries is read in
// the canonical form; key and signature texts that people paste are read
// forgivingly.

#include <string>
#include <string_view>

#include "base/result.h"

namespace korvel::crypto {

// The standard alphabet, padded.
std::string encode_base64(std::string_view bytes);

enum class Base64Form {
    // The standard alphabet, whole groups of four, padding only at the end and
    // zero bits under it.
    Canonical,
    // Either alphabet (standard or URL-safe), blanks anywhere, padding
    // optional; nothing may follow a padding character but more of them.
    Forgiving,
};

Result<std::string> decode_base64(std::string_view text, Base64Form form = Base64Form::Canonical);

}
