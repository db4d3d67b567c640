#pragma once
// Upper-case mapping for label texts: ASCII, Latin-1 letters, and every
// mapping in Unicode whose result is made only of A-Z, 0-9 and '-' (the
// sharp s, dotless i, long s and the Latin ligatures). Other characters
// stay as they are; they cannot be stamped anyway. Invalid UTF-8 bytes read
// as U+FFFD.
#include <string>
#include <string_view>

namespace qva_algo::stamp {

std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
std::u32string upper_full(std::string_view s);

}  // namespace qva_algo::stamp
