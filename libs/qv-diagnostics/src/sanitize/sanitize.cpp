#include "qv_diagnostics/sanitize/sanitize.hpp"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qv_base/text.hpp"
#include "qv_json/json.hpp"
#include "unicode_tables.hpp"

namespace qv_diagnostics::sanitize {
namespace {

using Span = std::pair<size_t, size_t>;  // [begin, end) in bytes

// Settings of this build: the token prefixes of our online services, our
// Flatpak id and macOS bundle id, the folders the build toolchains keep in
// the home folder and their marker folders inside paths, the compiler's
// source prefix in backtraces.
constexpr std::string_view kTokenPrefixes[] = {"qvat_", "qvrt_", "qvik_", "qvpat_"};
constexpr std::string_view kAppId = "com.quorvex.quorvex";
constexpr std::string_view kHomeToolchains[] = {".conan2/", ".vcpkg/"};
constexpr std::string_view kToolchainMarkers[] = {"/.conan2/", "/_deps/", "/vcpkg/"};
constexpr std::string_view kCompilerSources = "/build/gcc-";
constexpr std::string_view kSystemFolders[] = {"/usr/", "/lib/", "/lib64/", "/bin/", "/sbin/", "/etc/", "/proc/",
                                               "/sys/", "/dev/", kCompilerSources, "/app/", "/opt/quorvex/",
                                               "/Applications/Quorvex.app/"};
// /usr/share holds anything a package or a user put there: only the system's
// own data folders in it are kept.
constexpr std::string_view kShared = "/usr/share/";
constexpr std::string_view kSharedSystem[] = {"fonts/",  "fontconfig/", "icons/", "themes/", "glvnd/",   "vulkan/",
                                              "egl/",    "X11/",        "drirc.d/", "locale/", "zoneinfo/", "mime/",
                                              "quorvex/", "doc/"};

struct Cp {
  char32_t c;
  size_t len;
};

// Decodes one character of valid UTF-8 at byte i.
Cp decode(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  if (b < 0xE0 && i + 1 < s.size()) return {(char32_t(b & 0x1F) << 6) | cont(1), 2};
  if (b < 0xF0 && i + 2 < s.size()) return {(char32_t(b & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
  if (i + 3 < s.size()) return {(char32_t(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
  return {0xFFFD, 1};
}

bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start of the character that ends just before byte i (i > 0).
size_t prev_start(std::string_view s, size_t i) {
  size_t k = i - 1;
  while (k > 0 && is_cont(s[k])) --k;
  return k;
}

bool in_ranges(const tables::Range* r, size_t n, char32_t c) {
  const auto* end = r + n;
  const auto* it = std::upper_bound(r, end, c, [](char32_t v, const tables::Range& x) { return v < x.lo; });
  return it != r && c <= (it - 1)->hi;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !is_cont(c);
  return n;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text with each range replaced by its placeholder; ranges ascending
// and disjoint.
std::string splice(std::string_view text, const std::vector<std::pair<Span, std::string_view>>& ranges) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const auto& [r, ph] : ranges) {
    out.append(text.substr(at, r.first - at));
    out.append(ph);
    at = r.second;
  }
  out.append(text.substr(at));
  return out;
}

std::string splice(std::string_view text, const std::vector<Span>& ranges, std::string_view ph) {
  std::vector<std::pair<Span, std::string_view>> r;
  r.reserve(ranges.size());
  for (const auto& s : ranges) r.push_back({s, ph});
  return splice(text, r);
}

// Alphanumeric or one of `extra` (ASCII) at byte i.
bool class_at(std::string_view s, size_t i, std::string_view extra) {
  const Cp c = decode(s, i);
  if (c.c < 0x80 && extra.find(static_cast<char>(c.c)) != std::string_view::npos) return true;
  return is_alphanumeric(c.c);
}

// Maximal runs of characters for which pred(byte index) holds.
template <class Pred>
std::vector<Span> runs(std::string_view s, Pred pred) {
  std::vector<Span> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = decode(s, i).len;
    if (pred(i)) {
      const size_t b = i;
      i += len;
      while (i < s.size() && pred(i)) i += decode(s, i).len;
      out.push_back({b, i});
    } else {
      i += len;
    }
  }
  return out;
}

bool file_word_at(std::string_view s, size_t i) { return class_at(s, i, "_-.+"); }

bool is_data_file(std::string_view word) {
  const std::string w = to_lower(word);
  if (w.find(".qvprj") != std::string::npos) return true;
  // Scans and the medical images they come with, also packed or half
  // written ("x.stl.gz", "x.stl.tmp").
  for (std::string_view ext : {".stl", ".ply", ".obj", ".off", ".3mf", ".qvm", ".glb", ".gltf", ".xyz", ".pcd", ".dcm",
                               ".dicom"}) {
    if (w.size() > ext.size() && w.ends_with(ext)) return true;
    const size_t at = w.find(std::string(ext) + ".", 1);
    if (at != std::string::npos && at + ext.size() + 1 < w.size()) return true;
  }
  return false;
}

// --- step 1 and 2: remembered texts -----------------------------------------

std::string replace_all(std::string_view text, std::string_view what, std::string_view by) {
  std::string out;
  size_t at = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, at)) {
    out.append(text.substr(at, p - at));
    out.append(by);
    at = p + what.size();
  }
  out.append(text.substr(at));
  return out;
}

// --- step 3 and 12: whole-name occurrences -----------------------------------

template <class Counts>
std::string replace_names(std::string_view text, std::string_view name, std::string_view by, Counts counts) {
  std::vector<Span> marks;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t p = text.find(name, from);
    if (p == std::string_view::npos) break;
    if (counts(p, p + name.size())) {
      marks.push_back({p, p + name.size()});
      from = p + name.size();
    } else {
      from = p + decode(text, p).len;
    }
  }
  return marks.empty() ? std::string(text) : splice(text, marks, by);
}

// --- step 4: e-mail addresses ------------------------------------------------

std::string emails(std::string_view s) {
  std::vector<Span> marks;
  size_t prev_end = 0;
  for (size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    if (at < prev_end) continue;
    size_t b = at;
    auto local = [](char c) { return ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_'; };
    while (b > prev_end && local(s[b - 1])) --b;
    size_t e = at + 1;
    while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '-' || s[e] == '.')) ++e;
    while (e > at + 1 && (s[e - 1] == '-' || s[e - 1] == '.')) --e;
    const std::string_view domain = s.substr(at + 1, e - at - 1);
    const size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || b == at) continue;
    const std::string_view tld = domain.substr(dot + 1);
    if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), ascii_letter)) continue;
    marks.push_back({b, e});
    prev_end = e;
  }
  return marks.empty() ? std::string(s) : splice(s, marks, "<email>");
}

// --- steps 5 and 7: values after keys -------------------------------------------

enum class Form { Loose, Strict };

std::string secret_values(std::string_view s, std::string_view key, Form form, std::string_view ph) {
  const std::string low = ascii_lower(s);
  std::vector<Span> values;
  for (size_t p = low.find(key); p != std::string::npos; p = low.find(key, p + 1)) {
    if (form == Form::Loose) {
      if (p > 0 && (ascii_alnum(s[p - 1]) || s[p - 1] == '_')) continue;
    } else if (p == 0 || (s[p - 1] != '?' && s[p - 1] != '&')) {
      continue;
    }
    const size_t k = p + key.size();
    size_t v = std::string_view::npos;
    if (form == Form::Strict || s.size() - k < 2) {
      if (k < s.size() && s[k] == '=') v = k + 1;
    } else if (s[k] == '=') {
      v = k + 1;
    } else if (s[k] == '"' && s[k + 1] == ':') {
      size_t q = k + 2;
      while (q < s.size()) {
        const Cp c = decode(s, q);
        if (!is_whitespace(c.c)) break;
        q += c.len;
      }
      if (q < s.size() && s[q] == '"') v = q + 1;
    } else if (s[k] == ':' && s[k + 1] == ' ') {
      v = k + 2;
    }
    if (v == std::string_view::npos) continue;
    size_t e = v;
    while (e < s.size()) {
      const Cp c = decode(s, e);
      if (is_whitespace(c.c) || c.c == '"' || c.c == '\'' || c.c == '&' || c.c == ',' || c.c == ';' || c.c == ')' ||
          c.c == '}')
        break;
      e += c.len;
    }
    if (e == v || s[v] == '<') continue;
    values.push_back({v, e});
  }
  if (values.empty()) return std::string(s);
  std::sort(values.begin(), values.end());
  // A key inside an earlier value gives a range nested in it (both end at
  // the same stop character): the outer one covers it.
  std::vector<Span> kept;
  for (const auto& r : values)
    if (kept.empty() || r.first >= kept.back().second) kept.push_back(r);
  return splice(s, kept, ph);
}

// --- step 6: tokens -----------------------------------------------------------

std::string tokens(std::string_view s) {
  auto tok = [&](size_t i) {
    const char c = s[i];
    return ascii_alnum(c) || c == '_' || c == '-' || c == '+' || c == '/' || c == '=' || c == '.';
  };
  std::vector<Span> marks;
  for (const auto& [b, e] : runs(s, tok)) {
    const std::string_view run = s.substr(b, e - b);
    if (b >= 7 && run.size() > 7 && ascii_lower(s.substr(b - 7, 7)) == "bearer ") {
      marks.push_back({b, e});
      continue;
    }
    std::string_view r = run;
    while (!r.empty() && r.back() == '.') r.remove_suffix(1);
    const size_t n = r.size();
    if (n < 3) continue;
    bool prefixed = false;
    if (n >= 5)
      for (auto p : kTokenPrefixes) prefixed = prefixed || starts_with(r, p);
    if (prefixed) {
      if (n > 8) marks.push_back({b, e});
      continue;
    }
    if (n >= 20 && starts_with(r, "eyJ")) {
      marks.push_back({b, e});
      continue;
    }
    if (n >= 40) {
      bool up = false, lo = false, dig = false;
      size_t slashes = 0;
      for (char c : r) {
        up = up || (c >= 'A' && c <= 'Z');
        lo = lo || (c >= 'a' && c <= 'z');
        dig = dig || (c >= '0' && c <= '9');
        slashes += c == '/';
      }
      if (up && lo && dig && slashes <= 1) marks.push_back({b, e});
    }
  }
  return marks.empty() ? std::string(s) : splice(s, marks, "<token>");
}

// --- step 8: hardware addresses and serial-like codes -----------------------------

std::string serials(std::string_view s) {
  auto hw = [&](size_t i) { return ascii_alnum(s[i]) || s[i] == '-' || s[i] == ':'; };
  std::vector<Span> marks;
  for (const auto& [b, e] : runs(s, hw)) {
    const std::string_view r = s.substr(b, e - b);
    if (r.size() == 17 && (r[2] == ':' || r[2] == '-')) {
      bool mac = true;
      for (size_t g = 0; g < 6 && mac; ++g) mac = ascii_hex(r[g * 3]) && ascii_hex(r[g * 3 + 1]);
      for (size_t g = 1; g < 5 && mac; ++g) mac = r[g * 3 + 2] == r[2];
      if (mac) {
        marks.push_back({b, e});
        continue;
      }
    }
    size_t p = 0;
    while (p <= r.size()) {
      size_t q = r.find_first_of("-:", p);
      if (q == std::string_view::npos) q = r.size();
      const std::string_view piece = r.substr(p, q - p);
      if (piece.size() >= 10) {
        bool ok = true, letter = false, digit = false;
        for (char c : piece) {
          const bool l = c >= 'A' && c <= 'Z', d = c >= '0' && c <= '9';
          ok = ok && (l || d);
          letter = letter || l;
          digit = digit || d;
        }
        if (ok && letter && digit) marks.push_back({b + p, b + q});
      }
      p = q + 1;
    }
  }
  return marks.empty() ? std::string(s) : splice(s, marks, "<serial>");
}

// --- step 9: paths --------------------------------------------------------------

size_t path_end(std::string_view s, size_t start) {
  size_t e = start;
  while (e < s.size()) {
    const char c = s[e];
    if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`' || c == ')' || c == ';' ||
        c == '<' || c == '>' || c == ']' || c == '|')
      break;
    if ((c == ',' || c == ':') && (e + 1 == s.size() || is_whitespace(decode(s, e + 1).c))) break;
    e += decode(s, e).len;
  }
  while (e > start && (s[e - 1] == '.' || s[e - 1] == ' ')) --e;
  return e == start ? start + 1 : e;
}

struct Verdict {
  enum Kind { Keep, Project, Path } kind = Keep;
  size_t marker = 0;  // Path: offset of the first toolchain marker
};

Verdict gone_or_toolchain(std::string_view path) {
  std::string low = ascii_lower(path);
  std::replace(low.begin(), low.end(), '\\', '/');
  size_t first = std::string::npos;
  for (auto m : kToolchainMarkers) first = std::min(first, low.find(m));
  if (first != std::string::npos) return {Verdict::Path, first};
  return {Verdict::Project, 0};
}

std::string slashed_lower(std::string_view s) {
  std::string t(s);
  std::replace(t.begin(), t.end(), '\\', '/');
  return to_lower(t);
}

bool name_char(std::string_view s, size_t i) { return i < s.size() && class_at(s, i, "$-.?_"); }

// A kept system path ends with its file name: at the first space, ":" or
// "," after the system folder, so that a user path further on the line (or
// further on a search-path list) is looked at.
size_t kept_end(std::string_view s, size_t begin, size_t after_folder, size_t end) {
  for (size_t k = std::max(begin, after_folder); k < end; k += decode(s, k).len)
    if (is_whitespace(decode(s, k).c) || s[k] == ':' || s[k] == ',') return k;
  return end;
}

// Whether a path climbs out of where it starts ("/opt/quorvex/../../home").
bool climbs(std::string_view path) {
  for (size_t at = path.find("/.."); at != std::string_view::npos; at = path.find("/..", at + 1))
    if (at + 3 == path.size() || path[at + 3] == '/' || path[at + 3] == '\\') return true;
  return false;
}

// The length of the system folder the absolute path starts with and stays
// in, 0 when it is not a system path.
size_t system_folder(std::string_view path) {
  if (path.size() < 5 || climbs(path)) return 0;
  size_t system = 0;
  for (std::string_view p : kSystemFolders)
    if (starts_with(path, p)) system = std::max(system, p.size());
  if (starts_with(path, kShared)) {
    system = 0;
    for (std::string_view p : kSharedSystem)
      if (starts_with(path.substr(kShared.size()), p)) system = kShared.size() + p.size();
  }
  return system;
}

// An address of another scheme than file ("https://host/...", "smb://",
// "sftp://"): the length of "scheme://host", 0 when there is none.
size_t url_authority_at(std::string_view s, size_t i) {
  size_t k = i;
  while (k < s.size() && (ascii_alnum(s[k]) || s[k] == '+' || s[k] == '-' || s[k] == '.')) ++k;
  if (k == i || !ascii_letter(s[i]) || s.substr(k, 3) != "://") return 0;
  k += 3;
  while (k < s.size() && s[k] != '/' && s[k] != '\\' && !is_whitespace(decode(s, k).c) && s[k] != '"' && s[k] != '\'' &&
         s[k] != '>' && s[k] != ')')
    k += decode(s, k).len;
  return k - i;
}

bool file_url_at(std::string_view s, size_t i) {
  return s.size() - i > 5 && ascii_lower(s.substr(i, 5)) == "file:";
}

// A relative path: name characters (with "%", "+", "~"), then a slash or
// backslash and another name character, and a letter somewhere in it.
bool relative_path_at(std::string_view s, size_t i) {
  bool letter = false;
  size_t k = i;
  auto part = [&](size_t at) { return name_char(s, at) || (at < s.size() && (s[at] == '%' || s[at] == '+' || s[at] == '~')); };
  while (k < s.size() && part(k)) {
    const Cp c = decode(s, k);
    letter = letter || c.c >= 0x80 || ascii_letter(static_cast<char>(c.c));
    k += c.len;
  }
  if (k == i || k + 1 >= s.size() || (s[k] != '/' && s[k] != '\\') || !part(k + 1)) return false;
  for (size_t j = k + 1; !letter && j < s.size() && (part(j) || s[j] == '/' || s[j] == '\\'); j += decode(s, j).len) {
    const Cp c = decode(s, j);
    letter = c.c >= 0x80 || ascii_letter(static_cast<char>(c.c));
  }
  return letter;
}

std::string user_paths(std::string_view s) {
  std::vector<std::pair<Span, std::string_view>> marks;
  auto apply = [&](size_t p, size_t e, Verdict v) {
    if (v.kind == Verdict::Project) marks.push_back({{p, e}, "<project>"});
    if (v.kind == Verdict::Path && v.marker > 0) marks.push_back({{p, p + v.marker}, "<path>"});
  };
  size_t i = 0;
  size_t listed = std::string_view::npos;  // where the next entry of a path list begins
  while (i < s.size()) {
    const size_t next = i + decode(s, i).len;
    const bool start = i == 0 || i == listed || !class_at(s, prev_start(s, i), "_-./\\:~");
    if (!start) {
      i = next;
      continue;
    }
    const char c0 = s[i];
    const char c1 = i + 1 < s.size() ? s[i + 1] : '\0';
    size_t e = 0;
    if (c0 == '~' && (c1 == '/' || c1 == '\\')) {
      e = path_end(s, i);
      const std::string part = slashed_lower(s.substr(i + 2, e > i + 2 ? e - i - 2 : 0));
      bool ours = false;
      for (auto p : kHomeToolchains) ours = ours || starts_with(part, p);
      const std::string own[] = {".local/share/quorvex",
                                 ".config/quorvex",
                                 ".cache/quorvex",
                                 ".var/app/" + std::string(kAppId),
                                 "appdata/roaming/quorvex",
                                 "appdata/local/quorvex",
                                 "library/application support/" + std::string(kAppId),
                                 "library/caches/" + std::string(kAppId)};
      for (const auto& p : own) ours = ours || starts_with(part, p);
      if (!ours) marks.push_back({{i, e}, "<project>"});
    } else if (((c0 == '\\' && c1 == '\\') || (c0 == '/' && c1 == '/')) && name_char(s, i + 2)) {
      e = path_end(s, i);
      apply(i, e, gone_or_toolchain(s.substr(i, e - i)));
    } else if (c0 == '/' && name_char(s, i + 1)) {
      e = path_end(s, i);
      const std::string_view path = s.substr(i, e - i);
      if (path.find('/', 1) == std::string_view::npos) {
        i = next;
        continue;
      }
      const size_t system = system_folder(path);
      if (!system) {
        apply(i, e, gone_or_toolchain(path));
      } else {
        e = kept_end(s, i, i + system, e);
        if (e < s.size() && (s[e] == ':' || s[e] == ',')) listed = ++e;
      }
    } else if (ascii_letter(c0) && c1 == ':' && i + 2 < s.size() && (s[i + 2] == '\\' || s[i + 2] == '/')) {
      e = path_end(s, i);
      const std::string part = slashed_lower(s.substr(i + 3, e > i + 3 ? e - i - 3 : 0));
      if (starts_with(part, "windows/")) e = kept_end(s, i, i + 3 + 8, e);
      else if (starts_with(part, "program files")) e = kept_end(s, i, i + 3 + 13, e);
      else apply(i, e, gone_or_toolchain(s.substr(i, e - i)));
    } else if (file_url_at(s, i)) {
      // A file address names the file whatever follows: all of it goes.
      e = path_end(s, i);
      marks.push_back({{i, e}, "<project>"});
    } else if (const size_t host = url_authority_at(s, i); host > 0) {
      // Other addresses keep their scheme and host, but never a password
      // ("scheme://user:password@host"); the path may name a patient's
      // folder on a share or a server.
      const std::string_view address = s.substr(i, host);
      const size_t authority = address.find("://") + 3, at = address.rfind('@');
      if (at != std::string_view::npos && at > authority)
        if (const size_t colon = address.find(':', authority); colon < at && colon + 1 < at)
          marks.push_back({{i + colon + 1, i + at}, "<token>"});
      e = path_end(s, i);
      // An address holds no space: the first one ends it.
      for (size_t k = i + host; k < e; k += decode(s, k).len)
        if (is_whitespace(decode(s, k).c)) {
          e = k;
          break;
        }
      if (e > i + host + 1) marks.push_back({{i + host + 1, e}, "<project>"});
      e = std::max(e, i + host);
    } else if (relative_path_at(s, i)) {
      e = path_end(s, i);
      marks.push_back({{i, e}, "<project>"});
    } else {
      i = next;
      continue;
    }
    i = std::max(e, next);
  }
  return marks.empty() ? std::string(s) : splice(s, marks);
}

// --- step 10 and 11: data-file names ------------------------------------------------

bool holds_data_file(std::string_view content) {
  for (const auto& [b, e] : runs(content, [&](size_t i) { return file_word_at(content, i); }))
    if (is_data_file(content.substr(b, e - b))) return true;
  return false;
}

std::string quoted_files(std::string_view s) {
  std::vector<Span> marks;
  for (char q : {'"', '`', '\''}) {
    size_t from = 0;
    while (true) {
      const size_t open = s.find(q, from);
      if (open == std::string_view::npos) break;
      if (q == '\'' && open > 0) {
        const size_t ps = prev_start(s, open);
        const Cp pc = decode(s, ps);
        const bool ok = is_whitespace(pc.c) || pc.c == '(' || pc.c == '[' || pc.c == '{' || pc.c == '=' || pc.c == ':';
        if (!ok) {
          from = open + 1;
          continue;
        }
      }
      const size_t close = s.find(q, open + 1);
      if (close == std::string_view::npos) break;
      const std::string_view content = s.substr(open + 1, close - open - 1);
      if (content.find('\n') == std::string_view::npos && holds_data_file(content)) {
        const Span r{open + 1, close};
        const bool overlaps = std::any_of(marks.begin(), marks.end(),
                                          [&](const Span& m) { return r.first < m.second && m.first < r.second; });
        if (!overlaps && r.first < r.second) marks.push_back(r);
      }
      from = close + 1;
    }
  }
  if (marks.empty()) return std::string(s);
  std::sort(marks.begin(), marks.end());
  return splice(s, marks, "<project>");
}

// Going back from a data-file name, what ends it: the line's start or a
// line end, a quote, a placeholder, "=", "|", ";", or ":" or "," before a
// space. Everything after that belongs to the name as far as we can tell
// (names hold spaces, brackets and percent-escapes).
bool name_stop(std::string_view s, size_t i) {
  const char c = s[i];
  if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '=' ||
      c == '|' || c == ';')
    return true;
  return (c == ':' || c == ',') && i + 1 < s.size() && is_whitespace(decode(s, i + 1).c);
}

std::string bare_files(std::string_view s) {
  std::vector<Span> marks;
  for (auto [b, e] : runs(s, [&](size_t i) { return file_word_at(s, i); })) {
    while (e > b && s[e - 1] == '.') --e;
    const std::string_view w = s.substr(b, e - b);
    // "(lower).stl", "%20.stl": an extension glued to what comes before.
    const bool glued = b > 0 && w.starts_with('.') && is_data_file("x" + std::string(w)) &&
                       !is_whitespace(decode(s, prev_start(s, b)).c);
    if (!is_data_file(w) && !glued) continue;
    size_t from = b;
    while (from > 0) {
      const size_t p = prev_start(s, from);
      if (name_stop(s, p)) break;
      from = p;
    }
    while (from < b && is_whitespace(decode(s, from).c)) from += decode(s, from).len;
    if (!marks.empty() && from <= marks.back().second) marks.back().second = e;
    else marks.push_back({from, e});
  }
  return marks.empty() ? std::string(s) : splice(s, marks, "<project>");
}

}  // namespace

// --- character classes -------------------------------------------------------------

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<char>(c));
  return in_ranges(tables::kAlnum, tables::kAlnum_count, c);
}

bool is_whitespace(char32_t c) { return in_ranges(tables::kSpace, tables::kSpace_count, c); }

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::string valid = qv_json::valid_utf8(text) ? std::string() : qv_json::utf8_lossy(text);
  const std::string_view s = valid.empty() ? text : std::string_view(valid);
  for (size_t i = 0; i < s.size();) {
    const Cp c = decode(s, i);
    i += c.len;
    if (c.c < 0x80) {
      out += ascii_lower(static_cast<char>(c.c));
    } else if (c.c == 0x130) {
      out += "i\u0307";
    } else {
      const auto* end = tables::kLower + tables::kLower_count;
      const auto* it = std::lower_bound(tables::kLower, end, c.c,
                                        [](const tables::Pair& p, char32_t v) { return p.from < v; });
      qv_base::append_utf8(out, it != end && it->from == c.c ? it->to : c.c);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e) {
    const Cp c = decode(text, b);
    if (!is_whitespace(c.c)) break;
    b += c.len;
  }
  while (e > b) {
    const size_t p = prev_start(text, e);
    if (!is_whitespace(decode(text, p).c)) break;
    e = p;
  }
  return text.substr(b, e - b);
}

// --- Sanitizer -------------------------------------------------------------------------

Sanitizer Sanitizer::current() {
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = qv_json::utf8_lossy(h);
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
      home = qv_json::utf8_lossy(found->pw_dir);
  }
  std::optional<std::string> user;
  for (const char* var : {"USER", "USERNAME"}) {
    const char* v = std::getenv(var);
    if (v && qv_json::valid_utf8(v)) {
      user = v;
      break;
    }
  }
  if (!user && home) {
    std::string_view h = *home;
    while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.remove_suffix(1);
    const size_t cut_at = h.find_last_of("/\\");
    const std::string_view last = cut_at == std::string_view::npos ? h : h.substr(cut_at + 1);
    if (!last.empty()) user = std::string(last);
  }
  return Sanitizer(home ? std::optional<std::string_view>(*home) : std::nullopt,
                   user ? std::optional<std::string_view>(*user) : std::nullopt);
}

Sanitizer::Sanitizer(std::optional<std::string_view> home, std::optional<std::string_view> user) {
  if (home) {
    std::string h = qv_json::utf8_lossy(*home);
    while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.pop_back();
    if (h.size() >= 2) {
      homes_.push_back(h);
      std::string fwd = h;
      std::replace(fwd.begin(), fwd.end(), '\\', '/');
      if (fwd != h) homes_.push_back(std::move(fwd));
    }
  }
  if (user) {
    const std::string u = qv_json::utf8_lossy(*user);
    const std::string_view t = trim(u);
    if (char_count(t) >= 2) user_ = std::string(t);
  }
}

void Sanitizer::remember(std::string salt, const std::vector<Digest>& digests) {
  salt_ = std::move(salt);
  digests_.insert(digests.begin(), digests.end());
}

bool Sanitizer::redact(std::string_view text) {
  const std::string valid = qv_json::utf8_lossy(text);
  const std::string_view t = trim(valid);
  if (char_count(t) < 3) return false;
  if (std::find(cases_.begin(), cases_.end(), t) != cases_.end()) return false;
  cases_.emplace_back(t);
  std::stable_sort(cases_.begin(), cases_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return !digests_.contains(digest(salt_, t));
}

Digest Sanitizer::digest(std::string_view salt, std::string_view text) {
  const std::string valid = qv_json::utf8_lossy(text);
  const std::string_view t = trim(valid);
  Digest out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  const unsigned char zero = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, "quorvex-redact", 14);
  EVP_DigestUpdate(ctx, &zero, 1);
  EVP_DigestUpdate(ctx, salt.data(), salt.size());
  EVP_DigestUpdate(ctx, &zero, 1);
  EVP_DigestUpdate(ctx, t.data(), t.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::string Sanitizer::clean(std::string_view input) const {
  std::string s = qv_json::utf8_lossy(input);
  if (s.empty()) return s;
  // 1. texts remembered in this run, anywhere
  for (const auto& c : cases_) s = replace_all(s, c, "<case>");
  // 2. texts remembered in earlier runs, as words or their _/. pieces
  if (!digests_.empty()) {
    std::vector<Span> marks;
    for (auto [b, e] : runs(s, [&](size_t i) { return class_at(s, i, "-_."); })) {
      while (e > b && s[e - 1] == '.') --e;
      const std::string_view w = std::string_view(s).substr(b, e - b);
      auto known = [&](std::string_view t) { return char_count(t) >= 3 && digests_.contains(digest(salt_, t)); };
      if (known(w)) {
        marks.push_back({b, e});
        continue;
      }
      size_t p = 0;
      while (p <= w.size()) {
        size_t q = w.find_first_of("_.", p);
        if (q == std::string_view::npos) q = w.size();
        if (known(w.substr(p, q - p))) marks.push_back({b + p, b + q});
        p = q + 1;
      }
    }
    if (!marks.empty()) s = splice(s, marks, "<case>");
  }
  // 3. the home folder, when it is a whole path component
  for (const auto& h : homes_) {
    const std::string cur = s;
    s = replace_names(cur, h, "~", [&](size_t, size_t e) { return e == cur.size() || !class_at(cur, e, "_-."); });
  }
  // 4. e-mail addresses
  s = emails(s);
  // 5. secret values after well-known keys
  for (auto k : {"access_token", "refresh_token", "id_token", "client_secret", "code_verifier", "password"})
    s = secret_values(s, k, Form::Loose, "<token>");
  for (auto k : {"code", "state", "token"}) s = secret_values(s, k, Form::Strict, "<token>");
  // 6. bearer and other token-like strings
  s = tokens(s);
  // 7. serial values after keys
  for (auto k : {"serial_number", "serial", "device_id", "s/n", "sn"}) s = secret_values(s, k, Form::Loose, "<serial>");
  // 8. hardware addresses and serial-like codes
  s = serials(s);
  // 9. paths
  s = user_paths(s);
  // 10, 11. names of project and scan files, quoted and bare
  s = quoted_files(s);
  s = bare_files(s);
  // 12. the login name as a whole word
  if (user_ && !user_->empty()) {
    const std::string cur = s;
    s = replace_names(cur, *user_, "<user>", [&](size_t b, size_t e) {
      auto free = [&](size_t i) { return !class_at(cur, i, "_"); };
      return (b == 0 || free(prev_start(cur, b))) && (e == cur.size() || free(e));
    });
  }
  return s;
}

// --- text helpers ---------------------------------------------------------------------

std::string clean_code(std::string_view code) {
  const std::string valid = qv_json::utf8_lossy(code);
  const std::string low = to_lower(trim(valid));
  std::string out;
  for (size_t i = 0; i < low.size();) {
    const Cp c = decode(low, i);
    i += c.len;
    const char a = static_cast<char>(c.c);
    out += c.c < 0x80 && (ascii_alnum(a) || a == '-' || a == '.' || a == '_') ? a : '-';
  }
  if (out.size() > 64) out.resize(64);
  const size_t b = out.find_first_not_of("-._");
  if (b == std::string::npos) return "unknown";
  const size_t e = out.find_last_not_of("-._");
  return out.substr(b, e - b + 1);
}

std::string cut(std::string_view text, size_t budget) {
  if (text.size() <= budget) return std::string(text);
  size_t keep = budget >= 3 ? budget - 3 : 0;
  while (keep > 0 && is_cont(text[keep])) --keep;
  return std::string(text.substr(0, keep)) + "\u2026";
}

std::string cut_front(std::string_view text, size_t budget) {
  if (text.size() <= budget) return std::string(text);
  size_t from = budget >= 3 ? text.size() - (budget - 3) : text.size();
  while (from < text.size() && is_cont(text[from])) ++from;
  return "\u2026" + std::string(text.substr(from));
}

}  // namespace qv_diagnostics::sanitize
