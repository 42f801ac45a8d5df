#pragma once

// Text from bytes of unknown encoding, as Chinese systems produce them
// (readme files, archive entry names): UTF-8 when the bytes are valid UTF-8,
// else code page 936 (GBK), else UTF-8 with every bad sequence as U+FFFD.

#include <string>
#include <string_view>

namespace korvel {

// Empty bytes give an empty text; a byte-order mark is kept as it is.
std::string decode_text_utf8_or_gbk(std::string_view bytes);

// A name stored without a declared encoding (a ZIP entry): UTF-8 when
// valid, else GBK when the whole name is GBK, else code page 437, the ZIP
// standard's own, in which every byte is a character. Two different names
// never become one text through a replacement character.
std::string decode_name_utf8_gbk_or_cp437(std::string_view bytes);

}
