/*
 * Validates the issuer and its discovery document and builds the URLs for the OpenID Connect code
 * flow. normalize_issuer yields the form that Discovery::parse expects, and parse pins the
 * endpoints to that issuer's origin before one of them goes to authorize_url. Bad issuers give
 * InvalidIssuer; bad documents or endpoints give DiscoveryFailed.
 */
#include "qv_auth_client/oidc.hpp"

#include <utility>
#include <vector>

#include "qv_auth_client/url.hpp"
#include "text.hpp"

namespace qv_auth_client {

namespace {

AuthError invalid(std::string m) { return {AuthErrorCode::InvalidIssuer, std::move(m)}; }
AuthError discovery(std::string m) { return {AuthErrorCode::DiscoveryFailed, std::move(m)}; }

using detail::strip_slashes;

// Unicode white space, as UTF-8 sequences.
size_t white_at(std::string_view s, size_t i) {
  static constexpr std::string_view kWide[] = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  // Returns the byte length of the white space at i, or 0; i must be below s.size().
  const char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  for (size_t n; !s.empty() && (n = white_at(s, 0)) > 0;) s.remove_prefix(n);
  for (bool again = true; again && !s.empty();) {
    again = false;
    // Sequences are one to three bytes long, and a match must reach exactly to the end. For a
    // trailing e2 80 89, lengths 1 and 2 find nothing and length 3 is cut as a whole.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      const size_t at = s.size() - len;
      if (white_at(s, at) == len) {
        s.remove_suffix(len);
        again = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

Lang lang_from_tag(std::string_view tag) {
  // Every language other than Italian falls back to English.
  return qv_i18n::Lang::from_code(tag) == qv_i18n::Lang::It ? Lang::It : Lang::En;
}

// Exact text match; an IPv6 host is accepted with or without brackets.
bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

std::expected<std::string, AuthError> normalize_issuer(std::string_view issuer) {
  const std::string_view text = trim_unicode(issuer);
  auto url = parse_url(text);
  if (!url) return std::unexpected(invalid("not a URL"));
  if (url->query || url->fragment || url->opaque) return std::unexpected(invalid("query or fragment"));
  if (!url->host || url->host->empty()) return std::unexpected(invalid("no host"));
  // Plain http is let through for loopback because that traffic stays on the machine.
  const bool ok = url->scheme == "https" || (url->scheme == "http" && is_loopback(*url->host));
  if (!ok) return std::unexpected(invalid("plain http is only allowed on loopback"));
  return std::string(strip_slashes(url->serialize()));
}

std::expected<Discovery, AuthError> Discovery::parse(std::string_view body, std::string_view issuer) {
  auto doc = qv_json::from_text<Discovery>(body);
  if (!doc) return std::unexpected(discovery("bad discovery document: " + doc.error().message()));
  // Only the document's side is stripped here, so issuer must already be normalized.
  if (strip_slashes(doc->issuer) != issuer) return std::unexpected(discovery("issuer mismatch"));
  auto base = parse_url(issuer);
  if (!base) return std::unexpected(discovery("issuer"));
  for (const std::string* ep :
       {&doc->authorization_endpoint, &doc->token_endpoint, &doc->revocation_endpoint, &doc->jwks_uri}) {
    auto u = parse_url(*ep);
    if (!u) return std::unexpected(discovery("endpoint is not a URL"));
    // All four endpoints must share the issuer's scheme, host and effective port, so a document
    // cannot send codes or tokens elsewhere.
    if (u->scheme != base->scheme || u->host != base->host || u->effective_port() != base->effective_port())
      return std::unexpected(discovery("endpoint on a foreign origin"));
  }
  return std::move(*doc);
}

std::string TokenResponse::debug() const {
  // Prints only the lifetime, such as Some(3600), and keeps the tokens out of logs.
  return "TokenResponse { expires_in: " + (expires_in ? "Some(" + std::to_string(*expires_in) + ")" : std::string("None")) +
         ", .. }";
}

// Uses the IPv4 loopback literal, so the browser needs no name lookup.
std::string redirect_uri(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::expected<std::string, AuthError> authorize_url(std::string_view endpoint, std::string_view client_id,
                                                    std::string_view redirect, std::string_view scope,
                                                    std::string_view state, std::string_view nonce,
                                                    std::string_view challenge, Lang lang) {
  auto url = parse_url(endpoint);
  if (!url) return std::unexpected(discovery("authorization endpoint"));
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"client_id", std::string(client_id)}, {"redirect_uri", std::string(redirect)},
      {"response_type", "code"},            {"scope", std::string(scope)},
      {"state", std::string(state)},        {"nonce", std::string(nonce)},
      {"code_challenge", std::string(challenge)}, {"code_challenge_method", "S256"},
      {"ui_locales", std::string(lang.code())}};
  // A query already in the endpoint is kept: a=1 becomes a=1&client_id=... and so on.
  std::string q = url->query.value_or("");
  if (!q.empty()) q += '&';
  q += form_encode_pairs(pairs);
  url->query = std::move(q);
  return url->serialize();
}

}  // namespace qv_auth_client
