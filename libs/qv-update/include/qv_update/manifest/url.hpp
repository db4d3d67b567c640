#pragma once
// The rule for acceptable download addresses: https with a host, or http to
// the loopback host names only.
#include <optional>
#include <string>
#include <string_view>

namespace qv_update::manifest {

// The parts of an RFC 3986 URI reference that the rule needs.
struct UriParts {
  std::string scheme;  // as written; empty for a relative reference
  bool has_authority = false;
  std::string host;    // without user information and port; IPv6 keeps brackets
};

// The parts, or the parser's message.
std::optional<std::string> parse_uri(std::string_view text, UriParts& out);

// Nothing when the address is acceptable, else the message.
std::optional<std::string> check_url(std::string_view url);

}  // namespace qv_update::manifest
