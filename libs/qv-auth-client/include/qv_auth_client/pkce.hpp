#pragma once
// Random tokens, the PKCE pair with its S256 challenge, base64url and a
// comparison whose time does not depend on where two texts differ.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_auth_client/error.hpp"

namespace qv_auth_client {

// Base64url without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Strict decoding: fails on "=", characters outside the alphabet, a length
// of 1 mod 4 and non-zero bits after the last whole byte.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

// Base64url of `n` bytes from the operating system's random source;
// internal "random source: ..." when the source fails.
std::expected<std::string, AuthError> random_token(size_t n);

// Base64url of the SHA-256 of the verifier's ASCII text.
std::string challenge_s256(std::string_view verifier);

bool ct_eq(std::string_view a, std::string_view b);

struct Pkce {
  std::string verifier;
  std::string challenge;

  static std::expected<Pkce, AuthError> generate();
  // The verifier shown as "<redacted>".
  std::string debug() const;
};

}  // namespace qv_auth_client
