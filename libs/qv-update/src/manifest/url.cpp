/*
 * Checks URIs against the generic syntax and decides which URLs are acceptable. The parser cuts
 * the text from the outside in: fragment, query, scheme, authority, then path, and checks the
 * characters of each piece. It hands only the scheme, an authority flag and the host to the
 * caller; the rest is validated and dropped. The URL check builds on that and accepts https with a
 * host, or plain http to three loopback spellings. In both, an empty optional means success and a
 * string is the reason for refusal.
 */
#include "qv_update/manifest/url.hpp"

#include "qv_base/text.hpp"

namespace qv_update::manifest {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hexdig(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool unreserved(char c) { return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool sub_delim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default: return false;
  }
}

// Every character of `s` is unreserved, a sub-delimiter, one of `extra`, or
// a complete percent escape.
std::optional<std::string> check_chars(std::string_view s, std::string_view extra, std::string_view where) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both hex digits must exist: "%4" at the end has i + 2 == size and is refused, "%41"
      // passes.
      if (i + 2 >= s.size() || !hexdig(s[i + 1]) || !hexdig(s[i + 2]))
        return "invalid percent-encoding in " + std::string(where);
      i += 2;
      continue;
    }
    if (unreserved(c) || sub_delim(c) || extra.find(c) != std::string_view::npos) continue;
    return "invalid character in " + std::string(where);
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// `out` is cleared first, but a failure may leave it partly filled. A text without a scheme is no
// error here; `out.scheme` just stays empty.
std::optional<std::string> parse_uri(std::string_view text, UriParts& out) {
  out = UriParts{};
  std::string_view rest = text;
  // Fragment and query end the hierarchical part.
  std::string_view fragment, query;
  // '#' is cut before '?' since a fragment may hold a '?': "a#b?c" has the fragment "b?c" and no
  // query.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (auto e = check_chars(fragment, ":@/?", "fragment")) return e;
  if (auto e = check_chars(query, ":@/?", "query")) return e;

  const size_t colon = rest.find(':');
  const size_t slash = rest.find('/');
  // A colon ends a scheme only ahead of the first slash, so "a/b:c" is all path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !alpha(scheme[0])) return std::string("invalid scheme");
    for (char c : scheme)
      if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::string("invalid scheme");
    out.scheme = std::string(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    out.has_authority = true;
    std::string_view hostport = authority;
    // The last '@' splits: "a@b@c" yields "a@b" as user information, which fails because '@' is
    // not permitted there.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (auto e = check_chars(authority.substr(0, at), ":", "user information")) return e;
      hostport = authority.substr(at + 1);
    }
    std::string_view host = hostport, port;
    if (hostport.starts_with('[')) {
      const size_t close = hostport.find(']');
      if (close == std::string_view::npos) return std::string("unterminated IP literal");
      // The brackets stay in the host, so check_url can compare it with "[::1]"; a colon inside
      // them does not count as the port separator.
      host = hostport.substr(0, close + 1);
      std::string_view inside = host.substr(1, host.size() - 2);
      if (inside.empty()) return std::string("empty IP literal");
      for (char c : inside)
        if (!hexdig(c) && c != ':' && c != '.' && !(c == 'v' || c == 'V') && !unreserved(c) && !sub_delim(c))
          return std::string("invalid IP literal");
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::string("invalid character after IP literal");
        port = after.substr(1);
      }
    } else if (size_t c = hostport.rfind(':'); c != std::string_view::npos) {
      host = hostport.substr(0, c);
      port = hostport.substr(c + 1);
    }
    // Digits only: "h:" gives an empty port and passes, and no upper limit applies.
    for (char c : port)
      if (!digit(c)) return std::string("invalid port");
    if (!host.starts_with('['))
      if (auto e = check_chars(host, "", "host")) return e;
    out.host = std::string(host);
  }
  if (auto e = check_chars(rest, ":@/", "path")) return e;
  return std::nullopt;
}

std::optional<std::string> check_url(std::string_view url) {
  UriParts parts;
  if (auto e = parse_uri(url, parts)) return "URL " + qv_base::quoted(url) + ": " + *e;
  const std::string scheme = ascii_lower(parts.scheme);
  if (scheme == "https" && !parts.host.empty()) return std::nullopt;
  if (scheme == "http" && (parts.host == "localhost" || parts.host == "127.0.0.1" || parts.host == "[::1]"))
    return std::nullopt;
  return "URL " + qv_base::quoted(url) + " is not https";
}

}  // namespace qv_update::manifest
