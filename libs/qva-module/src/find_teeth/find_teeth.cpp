/*
 * Turns typed text into a sorted list of tooth numbers and back, and sizes the grid that shows
 * them. parse_missing cuts the text with separator_len, reads each piece with number and accepts
 * it with permanent; a piece that fails is kept as typed for the error message. format_missing
 * writes such a list in a form that parse_missing reads back to the same numbers.
 */
#include "qva_module/find_teeth/find_teeth.hpp"

#include <algorithm>
#include <optional>


namespace qva_module::find_teeth {

// The tens digit must be 1 to 4 and the units digit 1 to 8, so 48 passes while 19 and 51 do not.
bool permanent(unsigned n) {
  const unsigned q = n / 10, p = n % 10;
  return q >= 1 && q <= 4 && p >= 1 && p <= 8;
}

std::string format_missing(const std::vector<uint8_t>& teeth) {
  std::string out;
  for (size_t i = 0; i < teeth.size(); ++i) out += (i ? ", " : "") + std::to_string(teeth[i]);
  return out;
}

namespace {

// ASCII and the Unicode white space that reaches a text field as UTF-8.
size_t separator_len(std::string_view s, size_t i) {
  const unsigned char c = s[i];
  if (c == ',' || c == ';' || c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view kWide[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                                "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  if (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size() && (unsigned char)s[i + 2] >= 0x80 &&
      (unsigned char)s[i + 2] <= 0x8a)
    return 3;  // U+2000..U+200A
  return 0;
}

std::optional<unsigned> number(std::string_view p) {
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  // Three characters at most keep v far from overflow; the 255 limit below lets the caller cast to
  // uint8_t without loss.
  if (p.empty() || p.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

}  // namespace

ParsedMissing parse_missing(std::string_view text) {
  ParsedMissing out;
  size_t i = 0, start = 0;
  auto piece = [&](size_t end) {
    // Two separators in a row, as in "11, 12", give an empty piece, which is neither a tooth nor
    // an error.
    if (end <= start) return;
    const std::string_view p = text.substr(start, end - start);
    const auto n = number(p);
    if (n && permanent(*n)) out.teeth.push_back(uint8_t(*n));
    else out.bad.emplace_back(p);
  };
  while (i < text.size()) {
    if (const size_t k = separator_len(text, i)) {
      piece(i);
      i += k;
      start = i;
    } else {
      ++i;
    }
  }
  piece(text.size());
  std::sort(out.teeth.begin(), out.teeth.end());
  out.teeth.erase(std::unique(out.teeth.begin(), out.teeth.end()), out.teeth.end());
  return out;
}

GridLayout grid_layout(double width) {
  GridLayout g;
  // Eight columns need a width of 250, where (250 - 42) / 8 is just 26. At 249 there are four, and
  // their 57.75 is cut to 36.
  g.columns = (width - 42.0) / 8.0 >= 26.0 ? 8 : 4;
  g.cell = std::clamp((width - 6.0 * (g.columns - 1)) / g.columns, 26.0, 36.0);
  return g;
}

}  // namespace qva_module::find_teeth
