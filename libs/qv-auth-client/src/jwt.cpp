/*
 * Checks Ed25519-signed ID tokens and extracts their claims. verify_id_token splits the token,
 * checks the header, picks a key from the Jwks, verifies the signature over the raw text and only
 * then parses the payload and hands it to check_claims. The first failed step ends the work with
 * its own JwtError. peek_kid and Jwks::contains let a caller ask whether the needed key is at hand
 * before verifying, and they prove nothing about the token.
 */
#include "qv_auth_client/jwt.hpp"

#include <sodium.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "qv_auth_client/pkce.hpp"
#include "qv_json/member.hpp"

namespace qv_auth_client::jwt {

namespace {

void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] { [[maybe_unused]] const int r = sodium_init(); });
}

// A key without a use member is accepted; one marked for anything but sig is not.
bool usable(const Jwk& k) { return k.kty == "OKP" && k.crv == "Ed25519" && (!k.use || *k.use == "sig"); }

using qv_json::member;

// False for a missing or non-string value, so an absent claim fails like a wrong one.
bool string_equals(const qv_json::Value* v, std::string_view s) {
  return v && v->is_string() && v->get_ref<const std::string&>() == s;
}

}  // namespace

std::string_view to_string(JwtError e) {
  switch (e) {
    case JwtError::Malformed: return "malformed token";
    case JwtError::UnsupportedAlg: return "unsupported alg";
    case JwtError::UnsupportedCrit: return "unsupported crit header";
    case JwtError::UnknownKey: return "unknown signing key";
    case JwtError::BadSignature: return "bad signature";
    case JwtError::IssuerMismatch: return "issuer mismatch";
    case JwtError::AudienceMismatch: return "audience mismatch";
    case JwtError::Expired: return "token expired";
    case JwtError::IssuedInFuture: return "token issued in the future";
    case JwtError::NonceMismatch: return "nonce mismatch";
    case JwtError::MissingClaim: return "missing claim";
  }
  return "malformed token";
}

// Requires exactly two dots and a non-empty header and payload. For aa.bbb.cc the dots are at 2
// and 6, giving substr(3, 3) for the payload. An empty signature passes here and fails the length
// check in verify_id_token.
std::expected<Segments, JwtError> split(std::string_view token) {
  const size_t a = token.find('.');
  if (a == std::string_view::npos) return std::unexpected(JwtError::Malformed);
  const size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return std::unexpected(JwtError::Malformed);
  Segments s{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
  if (s.header.empty() || s.payload.empty()) return std::unexpected(JwtError::Malformed);
  return s;
}

std::expected<qv_json::Value, JwtError> json_segment(std::string_view segment) {
  auto bytes = base64url_decode(segment);
  if (!bytes) return std::unexpected(JwtError::Malformed);
  auto v = qv_json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!v) return std::unexpected(JwtError::Malformed);
  return std::move(*v);
}

std::expected<std::optional<std::string>, JwtError> peek_kid(std::string_view token) {
  auto s = split(token);
  if (!s) return std::unexpected(s.error());
  auto h = json_segment(s->header);
  if (!h) return std::unexpected(h.error());
  const qv_json::Value* kid = member(*h, "kid");
  if (kid && kid->is_string()) return std::optional<std::string>(kid->get<std::string>());
  return std::optional<std::string>();
}

std::optional<double> num(const qv_json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // Turns -0.0, which passes the d < 0 test, into plain zero.
  return d == 0 ? 0.0 : d;
}

std::expected<PublicKey, JwtError> Jwks::select(const std::optional<std::string>& kid) const {
  const Jwk* chosen = nullptr;
  if (kid) {
    for (const auto& k : keys)
      if (usable(k) && k.kid && *k.kid == *kid) {
        chosen = &k;
        break;
      }
  } else {
    for (const auto& k : keys) {
      if (!usable(k)) continue;
      // Without a kid the choice must be unambiguous, so a second usable key is an error rather
      // than a guess.
      if (chosen) return std::unexpected(JwtError::UnknownKey);
      chosen = &k;
    }
  }
  if (!chosen) return std::unexpected(JwtError::UnknownKey);
  auto x = base64url_decode(chosen->x);
  // An Ed25519 public key is 32 bytes; the length check must come before the point check, which
  // reads that many.
  if (!x || x->size() != 32) return std::unexpected(JwtError::UnknownKey);
  sodium_ready();
  // libsodium's point check also refuses small-order and mixed-order points.
  if (crypto_core_ed25519_is_valid_point(x->data()) != 1) return std::unexpected(JwtError::UnknownKey);
  PublicKey pk{};
  std::copy(x->begin(), x->end(), pk.begin());
  return pk;
}

// Looks only at the id of usable keys; select can still refuse the same key for a bad x.
bool Jwks::contains(std::string_view kid) const {
  for (const auto& k : keys)
    if (usable(k) && k.kid && *k.kid == kid) return true;
  return false;
}

std::expected<IdClaims, JwtError> check_claims(const qv_json::Value& p, const ExpectedClaims& e) {
  if (!string_equals(member(p, "iss"), e.issuer)) return std::unexpected(JwtError::IssuerMismatch);
  bool aud_ok = false;
  if (const auto* aud = member(p, "aud")) {
    if (aud->is_string()) {
      aud_ok = aud->get_ref<const std::string&>() == e.audience;
    } else if (aud->is_array()) {
      for (const auto& a : *aud) aud_ok = aud_ok || string_equals(&a, e.audience);
    }
  }
  // azp is optional, but when present it must name this client, even if aud already matched.
  if (const auto* azp = member(p, "azp"); azp && !string_equals(azp, e.audience)) aud_ok = false;
  if (!aud_ok) return std::unexpected(JwtError::AudienceMismatch);
  const qv_json::Value* exp_v = member(p, "exp");
  const auto exp = num(exp_v);
  if (!exp) return std::unexpected(JwtError::MissingClaim);
  // With exp 1000 and leeway 60, a token still passes at 1059 and is expired at 1060.
  if (static_cast<double>(e.now) >= *exp + static_cast<double>(e.leeway)) return std::unexpected(JwtError::Expired);
  if (const auto iat = num(member(p, "iat")); iat && *iat > static_cast<double>(e.now + e.leeway))
    return std::unexpected(JwtError::IssuedInFuture);
  if (e.nonce && !string_equals(member(p, "nonce"), *e.nonce)) return std::unexpected(JwtError::NonceMismatch);
  const qv_json::Value* sub = member(p, "sub");
  if (!sub || !sub->is_string() || sub->get_ref<const std::string&>().empty())
    return std::unexpected(JwtError::MissingClaim);
  IdClaims c;
  c.sub = sub->get<std::string>();
  // Integers are copied exactly, since a double loses precision above 2^53. num has already
  // refused negative values, so the signed cast cannot wrap.
  if (exp_v->is_number_unsigned()) {
    c.exp = exp_v->get<uint64_t>();
  } else if (exp_v->is_number_integer()) {
    c.exp = static_cast<uint64_t>(exp_v->get<int64_t>());
  } else {
    const double t = std::trunc(*exp);
    // 2^64 and above do not fit in uint64_t and converting them is undefined, so they are capped;
    // 1700.9 becomes 1700.
    c.exp = t >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(t);
  }
  return c;
}

std::expected<IdClaims, JwtError> verify_id_token(std::string_view token, const Jwks& keys,
                                                  const ExpectedClaims& expected) {
  auto s = split(token);
  if (!s) return std::unexpected(s.error());
  auto header = json_segment(s->header);
  if (!header) return std::unexpected(header.error());
  // Only EdDSA is accepted, so the token cannot choose another algorithm or none.
  if (!string_equals(member(*header, "alg"), "EdDSA")) return std::unexpected(JwtError::UnsupportedAlg);
  // No critical extension is implemented, so any crit member has to refuse the token.
  if (member(*header, "crit")) return std::unexpected(JwtError::UnsupportedCrit);
  std::optional<std::string> kid;
  if (const auto* k = member(*header, "kid"); k && k->is_string()) kid = k->get<std::string>();
  auto key = keys.select(kid);
  if (!key) return std::unexpected(key.error());
  auto sig = base64url_decode(s->signature);
  if (!sig) return std::unexpected(JwtError::Malformed);
  if (sig->size() != crypto_sign_BYTES) return std::unexpected(JwtError::BadSignature);
  // The signature covers the encoded header, dot and payload as received; for aa.bbb.cc that is
  // the first 2 + 1 + 3 characters.
  const std::string_view signed_part = token.substr(0, s->header.size() + 1 + s->payload.size());
  sodium_ready();
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key->data()) != 0)
    return std::unexpected(JwtError::BadSignature);
  auto payload = json_segment(s->payload);
  if (!payload) return std::unexpected(payload.error());
  return check_claims(*payload, expected);
}

}  // namespace qv_auth_client::jwt
