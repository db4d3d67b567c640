#pragma once
// UTF-8 checks, the quoted form of a text and ASCII trimming, shared by
// every message and reader.
#include <string>
#include <string_view>

namespace qv_base {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

// The bytes with every maximal ill-formed UTF-8 subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of a code point (no check that it is a scalar
// value).
void append_utf8(std::string& out, char32_t c);

// How `quoted` writes a NUL byte: "\0", or "\u{0}" like the other control
// bytes (the log's form).
enum class QuotedNul { short_form, unicode };

// The text in double quotes, a backslash before every double quote and
// backslash, and control bytes escaped: \n, \r, \t, \0, and "\u{1b}" (lower
// case hexadecimal) for the others and DEL. Bytes from 0x80 on are kept.
std::string quoted(std::string_view s, QuotedNul nul = QuotedNul::short_form);

// The text without leading and trailing ASCII white space (space, tab, line
// feed, carriage return, vertical tab, form feed).
inline std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace qv_base
