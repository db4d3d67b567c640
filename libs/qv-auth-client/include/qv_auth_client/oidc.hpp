#pragma once
// The issuer's canonical form, its discovery document, the token reply, and
// what makes up the authorisation request (redirect URI, URL, page language).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_auth_client/error.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_json/json.hpp"

namespace qv_auth_client {

// The page language of the provider and of the loopback receiver.
using Lang = qv_i18n::Lang;

// It when the primary subtag (before the first "-" or "_") is "it" in any
// letter case, En for everything else (the empty tag, "ita", "en").
Lang lang_from_tag(std::string_view tag);

// True exactly for "127.0.0.1", "localhost", "::1" and "[::1]".
bool is_loopback(std::string_view host);

// The canonical issuer text (the URL's serialisation without trailing
// slashes), or invalid-issuer with "not a URL", "query or fragment",
// "no host" or "plain http is only allowed on loopback".
std::expected<std::string, AuthError> normalize_issuer(std::string_view issuer);

struct Discovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string revocation_endpoint;
  std::string jwks_uri;

  // The document of a 200 reply, checked against the client's canonical
  // issuer; discovery-failed with "bad discovery document: ...", "issuer
  // mismatch", "endpoint is not a URL" or "endpoint on a foreign origin".
  static std::expected<Discovery, AuthError> parse(std::string_view body, std::string_view issuer);
  bool operator==(const Discovery&) const = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;

  // Shows expires_in only.
  std::string debug() const;
};

inline auto json_record(qv_json::Tag<Discovery>) {
  return qv_json::record_objects_only<Discovery>(
      "Discovery", qv_json::field("issuer", &Discovery::issuer),
      qv_json::field("authorization_endpoint", &Discovery::authorization_endpoint),
      qv_json::field("token_endpoint", &Discovery::token_endpoint),
      qv_json::field("revocation_endpoint", &Discovery::revocation_endpoint),
      qv_json::field("jwks_uri", &Discovery::jwks_uri));
}

inline auto json_record(qv_json::Tag<TokenResponse>) {
  return qv_json::record_objects_only<TokenResponse>(
      "TokenResponse", qv_json::field("access_token", &TokenResponse::access_token),
      qv_json::optional_field("expires_in", &TokenResponse::expires_in),
      qv_json::optional_field("refresh_token", &TokenResponse::refresh_token),
      qv_json::optional_field("id_token", &TokenResponse::id_token));
}

// "http://127.0.0.1:{port}/callback".
std::string redirect_uri(uint16_t port);

// The authorisation endpoint with the nine request parameters appended to
// its query; discovery-failed "authorization endpoint" when the endpoint is
// not an absolute URL.
std::expected<std::string, AuthError> authorize_url(std::string_view endpoint, std::string_view client_id,
                                                    std::string_view redirect, std::string_view scope,
                                                    std::string_view state, std::string_view nonce,
                                                    std::string_view challenge, Lang lang);

}  // namespace qv_auth_client
