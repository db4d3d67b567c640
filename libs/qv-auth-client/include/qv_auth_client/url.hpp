#pragma once
// URL parsing and serialisation after the WHATWG URL Standard, for the
// shapes the sign-in client meets (absolute URLs of special schemes, other
// schemes with or without an authority, opaque URLs), and the
// application/x-www-form-urlencoded serialiser and parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_auth_client {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  // serialised: lower-case domain, IPv4 digits, "[v6]"
  std::optional<uint16_t> port;     // absent when it is the scheme's default
  std::string path;                 // "/..." or the opaque path
  bool opaque = false;              // no "/" after the scheme's colon
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string serialize() const;
  // The explicit port, else the scheme's default (443, 80, ...), else none.
  std::optional<uint16_t> effective_port() const;
};

// An absolute URL, or nothing when the text is not one.
std::optional<Url> parse_url(std::string_view input);

// The scheme's default port: http/ws 80, https/wss 443, ftp 21.
std::optional<uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view s);
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// Pairs split at "&" (empty items skipped) and the first "="; "+" is a
// space, percent-escapes are decoded, ill-formed UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view s);

}  // namespace qv_auth_client
