/*
 * Converts UTF-8 text to upper case by code point. upper_full decodes with decode_utf8, maps each
 * character and returns code points, which encode_utf8 can turn back into bytes. Malformed input
 * never fails: it becomes U+FFFD and decoding goes on.
 */
#include "qva_algo/stamp/upper.hpp"

#include <array>
#include <utility>

namespace qva_algo::stamp {

namespace {
// Generated with Python's str.upper() over all code points: the non-ASCII
// mappings whose result consists only of A-Z, 0-9 and '-'.
constexpr std::array<std::pair<char32_t, std::string_view>, 10> kStampable = {{
    {0x00DF, "SS"}, {0x0131, "I"}, {0x017F, "S"}, {0xFB00, "FF"}, {0xFB01, "FI"},
    {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
}};
}  // namespace

// A bad sequence costs one byte, not its whole claimed length, so a valid character right after it
// survives. The cut-off pair E2 82 at the end therefore gives two U+FFFD.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 2) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by n. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The result can be longer than the input: bytes C3 9F decode to U+00DF, which lies below the 0xE0
// range and becomes "SS" through the table. Characters without a mapping here, Greek letters for
// instance, pass unchanged.
std::u32string upper_full(std::string_view s) {
  std::u32string out;
  for (char32_t c : decode_utf8(s)) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(c - 32);
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      out.push_back(c - 32);
    } else if (c == 0xFF) {
      out.push_back(0x178);
    } else {
      bool mapped = false;
      for (const auto& [from, to] : kStampable)
        if (from == c) {
          for (char t : to) out.push_back(static_cast<char32_t>(t));
          mapped = true;
        }
      if (!mapped) out.push_back(c);
    }
  }
  return out;
}

}  // namespace qva_algo::stamp
