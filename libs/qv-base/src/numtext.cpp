/*
 * Turns float and double values into text in three styles. NaN and infinities are answered first,
 * because the later steps expect finite digits; other values are split into shortest digits and a
 * decimal point position, then laid out in fixed or exponent form. The styles differ in when they
 * switch to an exponent and in whether whole numbers get a ".0".
 */
#include "qv_base/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qv_base {
namespace {

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS * 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  // 1.5 is "15" with point 1; 0.05 is "5" with point -1.
  int point = 0;       // position of the decimal point relative to the digits
};

template <class T>
Decimal decompose(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Decimal d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // to_chars puts one digit before the point, whereas Decimal puts none, hence the 1: 1500 prints
  // as 1.5e+03 and becomes "15" with point 4.
  d.point = exp + 1;
  if (d.digits == "0") d.point = 1;
  return d;
}

// With digits "15", point -1 gives 0.015, point 1 gives 1.5 and point 4 gives 1500, or 1500.0 when
// `force_fraction` is set.
std::string fixed(const Decimal& d, bool force_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    if (force_fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string scientific(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

template <class T>
bool special(T v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

template <class T>
std::string plain_impl(T v) {
  std::string s;
  if (special(v, s)) return s;
  return fixed(decompose(v), false);
}

template <class T>
std::string debug_impl(T v) {
  std::string s;
  if (special(v, s)) return s;
  Decimal d = decompose(v);
  // Exponent form starts at 1e16 (point 17) and below 1e-4: 0.0001 has point -3 and stays fixed,
  // 0.00001 has point -4 and becomes 1e-5.
  if (v != 0 && (d.point > 16 || d.point < -3)) return scientific(d);
  return fixed(d, true);
}

template <class T>
std::string json_impl(T v) {
  std::string s;
  if (special(v, s)) return s;
  Decimal d = decompose(v);
  // Stays fixed one decade lower than debug_impl: 0.00001 (point -4) is written out, 0.000001
  // (point -5) becomes 1e-6.
  if (v != 0 && (d.point > 16 || d.point <= -5)) return scientific(d);
  return fixed(d, true);
}

}  // namespace

std::string num_plain(double v) { return plain_impl(v); }
std::string num_plain(float v) { return plain_impl(v); }
std::string num_debug(double v) { return debug_impl(v); }
std::string num_debug(float v) { return debug_impl(v); }
std::string num_json(double v) { return json_impl(v); }
std::string num_json(float v) { return json_impl(v); }

}  // namespace qv_base
