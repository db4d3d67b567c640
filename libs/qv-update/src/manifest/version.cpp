/*
 * Turns version text into numbers and identifier lists and orders two versions by semver
 * precedence. Parsing trims white space and leading 'v' letters, cuts off build metadata and then
 * the pre-release, and reads three dot-separated numbers from what is left; the first rule broken
 * ends it with a message. The comparison relies on what parsing guarantees, above all that numeric
 * pre-release identifiers have no leading zeros. The newer-than test joins the two and treats
 * unreadable text as not newer.
 */
#include "qv_update/manifest/version.hpp"

#include <charconv>

namespace qv_update::manifest {
namespace {

// Length of a Unicode white-space character at the start (0 when none).
size_t ws_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
  // The sequences differ and none begins another, so at most one matches and the sum is its
  // length.
  if (size_t n = is("\xc2\x85") + is("\xc2\xa0") + is("\xe1\x9a\x80") + is("\xe2\x80\xa8") + is("\xe2\x80\xa9") +
                 is("\xe2\x80\xaf") + is("\xe2\x81\x9f") + is("\xe3\x80\x80"))
    return n;
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8a) return 3;  // U+2000 to U+200A
  }
  return 0;
}

// Walks back over continuation bytes (10xxxxxx) to the lead byte, at most three bytes since no
// white space here is longer. For "1\xc2\xa0", n = 1 sees a0 and goes on, n = 2 sees c2, and
// ws_front matches both bytes.
size_t ws_back(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // A character of length n ends the text when it starts n bytes back.
    const auto lead = static_cast<unsigned char>(s[s.size() - n]);
    if ((lead & 0xc0) == 0x80) continue;
    if (ws_front(s.substr(s.size() - n)) == n) return n;
    return 0;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (size_t n = ws_front(s)) s.remove_prefix(n);
  while (size_t n = ws_back(s)) s.remove_suffix(n);
  return s;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<uint64_t, std::string> number(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected("empty string, expected a " + std::string(what) + " version number");
  if (!is_digits(s)) return std::unexpected("unexpected character in " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The text is known to be all digits, so only overflow can fail here, for example
  // 18446744073709551616.
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  return v;
}

// Splits at dots, keeping the order: "alpha.1" gives "alpha" and "1". "a..b", "a." and an empty
// text fail on the empty piece. Leading zeros are refused only for numeric pre-release
// identifiers, so build "001" passes.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view s, bool pre) {
  const std::string what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected("empty identifier segment in " + what);
    for (char c : id)
      if (!is_ident_char(c)) return std::unexpected("unexpected character in " + what);
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected("invalid leading zero in " + what);
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers rank below the others. They are compared as text and not converted, so their
// length has no limit: "9" is less than "10" by size, "12" less than "13" by characters.
std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Numbers without leading zeros: the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Build metadata takes no part, so versions that differ only there compare equal.
std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release: 1.0.0-rc is below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_ident(a.pre[i], b.pre[i]); c != 0) return c;
  // With all shared identifiers equal the longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (s.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  std::string_view build, pre;
  // '+' goes first because build metadata may contain '-': "1.0.0+a-b" has no pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    s = s.substr(0, plus);
    if (build.empty()) return std::unexpected(std::string("empty identifier segment in build metadata"));
  }
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::unexpected(std::string("empty identifier segment in pre-release identifier"));
  }
  Version v;
  const size_t d1 = s.find('.');
  if (d1 == std::string_view::npos) {
    // Checks the only number first, so "x" reports a bad character and "1" the missing minor part.
    if (auto n = number(s, "major"); !n) return std::unexpected(n.error());
    return std::unexpected(std::string("unexpected end of input while parsing minor version number"));
  }
  const size_t d2 = s.find('.', d1 + 1);
  auto major = number(s.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  if (d2 == std::string_view::npos) {
    if (auto n = number(s.substr(d1 + 1), "minor"); !n) return std::unexpected(n.error());
    return std::unexpected(std::string("unexpected end of input while parsing patch version number"));
  }
  auto minor = number(s.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(s.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

bool is_newer(std::string_view current, std::string_view candidate) {
  auto a = parse_version(current);
  auto b = parse_version(candidate);
  if (!a || !b) return false;
  return precedence(*b, *a) == std::strong_ordering::greater;
}

}  // namespace qv_update::manifest
