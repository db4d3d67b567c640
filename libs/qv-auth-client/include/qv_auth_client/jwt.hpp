#pragma once
// ID token checks: compact JWS form, EdDSA header, Ed25519 signature
// (strict: small-order keys and R and non-canonical S are refused) and
// the claims. Pure functions; the key cache lives in the client.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_auth_client::jwt {

enum class JwtError : uint8_t {
  Malformed,
  UnsupportedAlg,
  UnsupportedCrit,
  UnknownKey,
  BadSignature,
  IssuerMismatch,
  AudienceMismatch,
  Expired,
  IssuedInFuture,
  NonceMismatch,
  MissingClaim,
};

// "malformed token", "unsupported alg", ...
std::string_view to_string(JwtError e);

struct Jwk {
  std::string kty;
  std::string crv;
  std::optional<std::string> kid;
  std::string x;
  std::optional<std::string> use;
  bool operator==(const Jwk&) const = default;
};

using PublicKey = std::array<uint8_t, 32>;

struct Jwks {
  std::vector<Jwk> keys;

  // The chosen key: by kid, or the only usable one without a kid; its x
  // must be 32 bytes of a valid Ed25519 point.
  std::expected<PublicKey, JwtError> select(const std::optional<std::string>& kid) const;
  bool contains(std::string_view kid) const;
  bool operator==(const Jwks&) const = default;
};

inline auto json_record(qv_json::Tag<Jwk>) {
  return qv_json::record_objects_only<Jwk>("Jwk", qv_json::field("kty", &Jwk::kty),
                                           qv_json::field_or_empty("crv", &Jwk::crv),
                                           qv_json::optional_field("kid", &Jwk::kid),
                                           qv_json::field_or_empty("x", &Jwk::x),
                                           qv_json::optional_field("use", &Jwk::use));
}
inline auto json_record(qv_json::Tag<Jwks>) {
  return qv_json::record_objects_only<Jwks>("Jwks", qv_json::field("keys", &Jwks::keys));
}

struct ExpectedClaims {
  std::string issuer;
  std::string audience;
  std::optional<std::string> nonce;
  uint64_t now = 0;     // seconds since the Unix epoch
  uint64_t leeway = 0;  // seconds
};

struct IdClaims {
  std::string sub;
  uint64_t exp = 0;
  bool operator==(const IdClaims&) const = default;
};

struct Segments {
  std::string_view header, payload, signature;
};

std::expected<Segments, JwtError> split(std::string_view token);
std::expected<qv_json::Value, JwtError> json_segment(std::string_view segment);
// The header's kid when it is a string.
std::expected<std::optional<std::string>, JwtError> peek_kid(std::string_view token);
// A finite, non-negative JSON number (negative zero counts as zero).
std::optional<double> num(const qv_json::Value* v);

std::expected<IdClaims, JwtError> check_claims(const qv_json::Value& payload, const ExpectedClaims& expected);
std::expected<IdClaims, JwtError> verify_id_token(std::string_view token, const Jwks& keys,
                                                  const ExpectedClaims& expected);

}  // namespace qv_auth_client::jwt
