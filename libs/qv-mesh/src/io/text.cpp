#include <charconv>
#include <cmath>
#include <limits>

#include "detail.hpp"

namespace qv_mesh::io::detail {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// For a number that from_chars reports out of range: whether it is too large
// (rather than too small) for the type. Only the decimal exponent matters.
bool too_large(std::string_view s) {
  size_t i = 0;
  bool seen = false, frac = false;
  int64_t int_digits = 0, frac_zeros = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      frac = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!seen) {
      if (c == '0') {
        if (frac) ++frac_zeros;
        continue;
      }
      seen = true;
    }
    if (!frac) ++int_digits;
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    if (neg) exp = -exp;
  }
  const int64_t lead = int_digits > 0 ? int_digits : -frac_zeros;
  return seen && lead + exp > 0;
}

// Unsigned part of a number (no sign in front): digits, fraction, exponent.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  // from_chars would also take the words and "nan(...)"; the callers deal with
  // words before this point, so only digits or a point may lead.
  if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range)
    return too_large(s) ? std::numeric_limits<T>::infinity() : T(0);
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

}  // namespace

std::optional<float> parse_f32(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  auto v = parse_unsigned<float>(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return neg ? -*v : *v;
}

std::optional<double> parse_f64_words(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  std::optional<double> v;
  if (iequals(t, "inf") || iequals(t, "infinity"))
    v = std::numeric_limits<double>::infinity();
  else if (iequals(t, "nan"))
    v = std::numeric_limits<double>::quiet_NaN();
  else
    v = parse_unsigned<double>(t);
  if (!v) return std::nullopt;
  return neg ? -*v : *v;
}

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are ill-formed; `bad` then receives the length of the maximal ill-formed
// prefix (at least 1) that one replacement character stands for.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char d = b(i + k);
    if (d < lo || d > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}
}  // namespace

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    size_t bad = 0;
    const size_t n = utf8_seq(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    const size_t n = utf8_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

uint8_t to_byte(double v) {
  if (!(v > 0)) return 0;  // negative or NaN
  const double r = std::round(v);
  return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

MeshError sink_error(std::error_code ec) { return MeshError::io_error(ec); }

}  // namespace qv_mesh::io::detail
