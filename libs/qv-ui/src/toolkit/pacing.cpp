/*
 * Computes how long to wait between frames, and rewrites shortcut labels for macOS. macos_keys()
 * steps through a label with next(), groups code points into words with alnum(), and replaces the
 * words that are exactly "Ctrl" or "Alt".
 */
#include "qv_ui/toolkit/pacing.hpp"

#include <locale.h>
#include <wctype.h>

namespace qv_ui {
namespace pacing {

// A late frame waits no time, and a negative elapsed time counts as zero, so the wait never
// exceeds one period.
Duration frame_wait(Duration elapsed) {
  if (elapsed >= std::chrono::seconds(1) || elapsed >= kFramePeriod) return Duration{0};
  if (elapsed.count() < 0) return kFramePeriod;
  return kFramePeriod - elapsed;
}

void request_next_frame(Context& ctx, std::source_location where) {
  ctx.request_repaint_after(kFramePeriod, where.function_name());
}

}  // namespace pacing

namespace keys {
namespace {

// One UTF-8 code point at `i` (a bad byte counts as one unknown character).
char32_t next(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For 0xC3 0xA9, 0xC3 >> 5 is 6, so two bytes: (3 <<
  // 6) | 0x29 = 0xE9.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // A fixed locale keeps the answer independent of the process's own. If it cannot be created,
  // non-ASCII characters count as separators.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return utf8 != locale_t(0) && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace

Label macos_keys(std::string_view label) {
  if (label.find("Ctrl") == std::string_view::npos && label.find("Alt") == std::string_view::npos) return {label, {}};
  std::string out;
  out.reserve(label.size() + 8);
  size_t i = 0;
  while (i < label.size()) {
    size_t start = i;
    char32_t c = next(label, i);
    if (!alnum(c)) {
      out.append(label.substr(start, i - start));
      continue;
    }
    size_t end = i;
    while (end < label.size()) {
      size_t j = end;
      // Only `j` has moved past the separator, so `end` still marks the word's end. "Ctrl+Alt+K"
      // becomes "Cmd+Option+K".
      if (!alnum(next(label, j))) break;
      end = j;
    }
    std::string_view word = label.substr(start, end - start);
    out.append(word == "Ctrl" ? "Cmd" : word == "Alt" ? "Option" : word);
    i = end;
  }
  return {label, std::move(out)};
}

}  // namespace keys
}  // namespace qv_ui
