/*
 * Turns an absolute URL string into a normalised Url and back, and encodes and decodes form-style
 * query pairs. parse_url works from the outside in: it cleans the text, reads the scheme, cuts off
 * fragment and query, then splits the authority and hands the remainder to the host and path
 * helpers. The scheme steers much of this, since special schemes treat a backslash as a slash and
 * have their hosts decoded and checked as domains or IPv4 addresses. Parts are percent-encoded
 * while parsing, so Url::serialize joins them as they stand. Rejected input yields an empty
 * optional.
 */
#include "qv_auth_client/url.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "qv_base/text.hpp"

namespace qv_auth_client {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The -1 for a non-digit lets callers test with a plain sign check, and ipv4_number also compares
// the value with its base.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares exactly, so the scheme must already be lower case; parse_url lowers it first.
bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Names the URL part being written, because each part has its own characters to escape. The sets
// nest: Userinfo contains Path, which contains Query.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' belongs to none of the sets, so an escape already present passes unchanged: "%2F" stays
// "%2F" and does not become "%252F".
bool in_set(unsigned char c, Set set) {
  // Controls and bytes from 0x7f up are escaped whatever the set, so encoded text is pure
  // printable ASCII.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

std::string encode(std::string_view s, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would turn the shift below into a negative index.
  // 0xC3 becomes "%C3".
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Malformed or cut-off escapes are copied as they are, so "%zz" and a final "%2" survive. The
// result can hold arbitrary bytes, which is why callers pass it through utf8_lossy.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_val(s[i + 1]), l = hex_val(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// --- hosts -------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  // Groups are filled from the left; compress remembers the slot where "::" stood, and the groups
  // after it are moved to the right end once the text is read. The input comes without its
  // brackets, the result has them.
  std::array<uint16_t, 8> a{};
  size_t slot = 0, i = 0;
  std::optional<size_t> compress;
  if (i < in.size() && in[i] == ':') {
    // A leading colon is valid only as the first half of "::".
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    i += 2;
    compress = ++slot;
  }
  while (i < in.size()) {
    // Refuses a ninth group and also keeps the writes to a[slot] within the array.
    if (slot == 8) return std::nullopt;
    if (in[i] == ':') {
      // With a second "::" the number of zero groups at each place would be ambiguous.
      if (compress) return std::nullopt;
      ++i;
      compress = ++slot;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && i < in.size() && hex_val(in[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_val(in[i]));
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      // A dotted IPv4 tail needs two groups, so it can start at slot 6 at the latest.
      if (length == 0 || slot > 6) return std::nullopt;
      // The digits were just read as hex; step back to read them again as decimal.
      i -= length;
      unsigned seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (in[i] == '.' && seen < 4) ++i;
          else return std::nullopt;
        }
        if (i >= in.size() || !is_digit(in[i])) return std::nullopt;
        while (i < in.size() && is_digit(in[i])) {
          const unsigned n = static_cast<unsigned>(in[i] - '0');
          // A zero may not be followed by another digit, so "0" passes and "01" is refused.
          if (!v4) v4 = n;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::nullopt;
          ++i;
        }
        // Two decimal parts share one group: 192.168 gives 192 * 256 + 168 = 0xc0a8. That is why
        // slot moves on only after the second and the fourth part.
        a[slot] = static_cast<uint16_t>(a[slot] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++slot;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single colon at the end is refused, while in "1::" the second colon is still there for
      // the next round.
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    a[slot++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // For "::1" the 1 was stored in a[1] with compress = 1 and slot = 2, so one swap moves it to
    // a[7] and leaves zeros before it.
    size_t swaps = slot - *compress;
    slot = 7;
    while (slot != 0 && swaps > 0) {
      std::swap(a[slot], a[*compress + swaps - 1]);
      --slot;
      --swaps;
    }
  } else if (slot != 8) {
    return std::nullopt;
  }
  // Serialise with the longest run (two or more) of zero groups compressed.
  size_t best = 8, best_len = 1;
  // best_len starts at 1 and the comparison is strict, so a lone zero group is not compressed and
  // the first of two equal runs wins. best = 8 matches no group.
  for (size_t s = 0; s < 8;) {
    if (a[s] != 0) {
      ++s;
      continue;
    }
    size_t e = s;
    while (e < 8 && a[e] == 0) ++e;
    if (e - s > best_len) {
      best = s;
      best_len = e - s;
    }
    s = e;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t p = 0; p < 8; ++p) {
    if (ignore0 && a[p] == 0) continue;
    ignore0 = false;
    if (p == best) {
      // After an earlier group its ':' is already written, so one more completes the "::":
      // 2001:db8:0:0:0:0:0:1 becomes "[2001:db8::1]".
      out += p == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[p]);
    out += buf;
    if (p != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 number part: decimal, 0x hex or 0 octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  // Nothing left after the prefix counts as zero, so "0x" is 0.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    const int d = hex_val(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Stops long digit strings before the 64-bit value can wrap; the real range limits are applied
    // in parse_ipv4.
    if (v > 0xffffffffull * 256) return std::nullopt;
  }
  return v;
}

// The result has at least one piece, even for empty text, so callers may use back() at once. The
// pieces are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t b = 0;
  for (;;) {
    const size_t e = s.find(sep, b);
    out.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

// Tells whether the host has to be an IPv4 address. "a.1" says yes and then fails in parse_ipv4,
// so it cannot pass as a domain name. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  // The last part fills the bytes the others leave open: with two parts it may use 24 bits, with
  // four only 8.
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return std::nullopt;
  uint64_t v = nums.back();
  // "127.1" gives 1 + (127 << 24), which prints as 127.0.0.1.
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Code points of UTF-8 text (already well-formed).
std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    // The lead byte tells the length; its marker bits are masked off before six bits are added
    // from each following byte.
    if (c >= 0xf0) { cp = c & 7; n = 4; }
    else if (c >= 0xe0) { cp = c & 15; n = 3; }
    else if (c >= 0xc0) { cp = c & 31; n = 2; }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 63);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// RFC 3492 encoding of one label.
std::optional<std::string> punycode(const std::vector<uint32_t>& in) {
  constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](uint32_t delta, uint32_t numpoints, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / numpoints;
    uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  // The ASCII characters go first, in order, followed by '-' if there were any; the digits after
  // that say where the others are inserted.
  for (uint32_t c : in)
    if (c < 0x80) out += static_cast<char>(c);
  const uint32_t b = static_cast<uint32_t>(out.size());
  uint32_t h = b;
  if (b > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72;
  while (h < in.size()) {
    // Each round takes the smallest code point not yet handled, so n only grows and h counts the
    // characters already placed.
    uint32_t m = 0x10ffff;
    for (uint32_t c : in)
      if (c >= n && c < m) m = c;
    // Fails before the multiplication below could overflow 32 bits.
    if ((m - n) > (0xffffffffu - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (uint32_t c : in) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        // Writes delta as variable-length digits. For "bücher" delta is 745, which gives the
        // digits 10, 21 and 0, so "kva" and the result "bcher-kva".
        uint32_t q = delta;
        for (uint32_t k = base;; k += base) {
          const uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Lower-cases ASCII letters and turns non-ASCII labels into their "xn--" form
// (no further Unicode mapping).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (auto label : split(domain, '.')) {
    if (!first) out += '.';
    first = false;
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char c : label) out += lower(c);
      continue;
    }
    std::string lowered;
    // Only the bytes A to Z change, so a non-ASCII capital keeps its own code point.
    for (char c : label) lowered += lower(c);
    auto p = punycode(code_points(lowered));
    if (!p) return std::nullopt;
    out += "xn--" + *p;
  }
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

// Brackets mean IPv6 under any scheme. Otherwise a special scheme gets a decoded, lower-cased
// domain or an IPv4 address, and other schemes keep the host's spelling apart from escapes.
std::optional<std::string> parse_host(std::string_view in, bool is_special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!is_special) {
    for (unsigned char c : in)
      if ((c <= 0x20 && c != 0) || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
          c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0)
        return std::nullopt;
    return encode(in, Set::C0);
  }
  // Decoding has to precede the forbidden-character check, otherwise an escaped delimiter such as
  // "%2F" would slip into the host.
  const std::string decoded = qv_base::utf8_lossy(percent_decode(in));
  auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Dots count in escaped form too, in either case: "..", ".%2e", "%2E." and "%2e%2E" are the same
// segment.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e.";
  }
  return s.size() == 6 && (s[0] == '%' && s[3] == '%') && lower(s[2]) == 'e' && lower(s[5]) == 'e' &&
         s[1] == '2' && s[4] == '2';
}

// Resolves dot segments while splitting, so "/a/b/../c" becomes "/a/c". Empty input gives "/".
std::string parse_path(std::string_view in, bool is_special) {
  std::vector<std::string> segs;
  size_t b = 0;
  auto is_sep = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  if (!in.empty() && is_sep(in[0])) b = 1;
  for (;;) {
    size_t e = b;
    while (e < in.size() && !is_sep(in[e])) ++e;
    const std::string_view seg = in.substr(b, e - b);
    const bool last = e >= in.size();
    if (double_dot(seg)) {
      // With nothing left to remove, ".." is dropped, so a path cannot climb above its root.
      if (!segs.empty()) segs.pop_back();
      // A final dot segment names a directory; the empty segment keeps the trailing slash, so
      // "/a/b/.." ends as "/a/".
      if (last) segs.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segs.emplace_back();
    } else {
      segs.push_back(encode(seg, Set::Path));
    }
    if (last) break;
    b = e + 1;
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// There is no base URL to resolve against, so text without a scheme of its own is refused.
std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  text = qv_base::utf8_lossy(text);
  std::string_view in = text;

  Url u;
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  size_t i = 0;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  for (char c : in.substr(0, i)) u.scheme += lower(c);
  in.remove_prefix(i + 1);
  const bool sp = special(u.scheme);

  // Fragment and query are cut off first; they never hold the authority.
  if (auto h = in.find('#'); h != std::string_view::npos) {
    // The fragment has to go before the query: in "a:b#c?d" the '?' belongs to the fragment.
    u.fragment = encode(in.substr(h + 1), Set::Fragment);
    in = in.substr(0, h);
  }
  // Stays unset without a '?', which keeps "x:y?" and "x:y" apart when serialised.
  std::optional<std::string_view> query;
  if (auto q = in.find('?'); q != std::string_view::npos) {
    query = in.substr(q + 1);
    in = in.substr(0, q);
  }
  if (query) u.query = encode(*query, sp ? Set::SpecialQuery : Set::Query);

  auto slash = [&](char c) { return c == '/' || (sp && c == '\\'); };
  bool authority = false;
  if (sp && u.scheme != "file") {
    while (!in.empty() && slash(in.front())) in.remove_prefix(1);
    authority = true;
  } else if (in.size() >= 2 && slash(in[0]) && slash(in[1])) {
    in.remove_prefix(2);
    authority = true;
  }
  if (authority) {
    size_t end = 0;
    while (end < in.size() && !slash(in[end])) ++end;
    std::string_view auth = in.substr(0, end);
    in.remove_prefix(end);
    // The last '@' ends the user info, so "u:a@b@host" has the password "a%40b" and the host
    // "host".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      const std::string_view info = auth.substr(0, at);
      const auto colon = info.find(':');
      u.username = encode(info.substr(0, colon), Set::Userinfo);
      if (colon != std::string_view::npos) u.password = encode(info.substr(colon + 1), Set::Userinfo);
      auth = auth.substr(at + 1);
    }
    std::string_view hostpart = auth, portpart;
    bool has_port = false;
    size_t colon = std::string_view::npos;
    // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" splits at the one before
    // 8080.
    bool inside = false;
    for (size_t k = 0; k < auth.size(); ++k) {
      if (auth[k] == '[') inside = true;
      if (auth[k] == ']') inside = false;
      if (auth[k] == ':' && !inside) {
        colon = k;
        break;
      }
    }
    if (colon != std::string_view::npos) {
      hostpart = auth.substr(0, colon);
      portpart = auth.substr(colon + 1);
      has_port = true;
    }
    if (hostpart.empty()) {
      if (sp && u.scheme != "file") return std::nullopt;
      if (has_port || !u.username.empty()) return std::nullopt;
      u.host = "";
    } else {
      auto h = parse_host(hostpart, sp);
      if (!h) return std::nullopt;
      u.host = std::move(*h);
      if (u.scheme == "file" && u.host == "localhost") u.host = "";
    }
    if (has_port && !portpart.empty()) {
      uint32_t p = 0;
      for (char c : portpart) {
        if (!is_digit(c)) return std::nullopt;
        p = p * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so p cannot overflow however long the port is.
        if (p > 65535) return std::nullopt;
      }
      if (default_port(u.scheme) != p) u.port = static_cast<uint16_t>(p);
    }
    u.path = (sp || !in.empty()) ? parse_path(in, sp) : std::string();
    if (!sp && in.empty()) u.path.clear();
  } else if (!in.empty() && slash(in.front())) {
    u.path = parse_path(in, sp);
  } else if (sp) {
    u.path = parse_path(in, sp);  // "file:x"
  } else {
    // Without a leading slash the rest is kept whole, with no segments or dots resolved, as in
    // "mailto:a@b".
    u.opaque = true;
    u.path = encode(in, Set::C0);
  }
  return u;
}

std::optional<uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority; "/." prevents
    // that, and parse_path drops it again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Stricter than the URL sets above: '%', '+', '&' and '=' are escaped too, so keys and values
// cannot break the pair syntax.
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // A pair writes at least "=", so out is empty only before the first one.
    if (!out.empty()) out += '&';
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  auto dec = [](std::string_view x) {
    std::string plus(x);
    // Plus signs must turn into spaces before the escapes are decoded, or "%2B" would end up as a
    // space as well.
    for (char& c : plus)
      if (c == '+') c = ' ';
    return qv_base::utf8_lossy(percent_decode(plus));
  };
  // Pairs keep their order and repeated keys stay; the caller chooses among them. A key without
  // '=' gets an empty value.
  for (auto item : split(s, '&')) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    out.emplace_back(dec(item.substr(0, eq)), eq == std::string_view::npos ? std::string() : dec(item.substr(eq + 1)));
  }
  return out;
}

}  // namespace qv_auth_client
