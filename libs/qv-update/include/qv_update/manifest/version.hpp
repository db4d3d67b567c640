#pragma once
// Semantic versions (2.0.0) as release manifests publish them: the grammar,
// with leading lower-case "v" characters and surrounding white space
// allowed, and the precedence that decides whether a release is newer.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv_update::manifest {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata, ignored by precedence

  bool operator==(const Version&) const = default;
};

// Precedence: less, equal or greater (build metadata ignored).
std::strong_ordering precedence(const Version& a, const Version& b);

// The version, or the parser's message.
std::expected<Version, std::string> parse_version(std::string_view text);

// Whether `candidate` is strictly newer than `current`; false when either
// does not parse.
bool is_newer(std::string_view current, std::string_view candidate);

}  // namespace qv_update::manifest
