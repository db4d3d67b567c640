/*
 * Turns auth error codes into stable names, translation keys and log text, and registers the
 * embedded translations. The key, text and debug forms build on the same name lookup.
 */
#include "qv_auth_client/error.hpp"

#include <array>

#include "qv_auth_client_ftl.hpp"
#include "qv_base/text.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_auth_client {

namespace {
// Indexed by the numeric value of AuthErrorCode, so the order must follow the enumerators.
constexpr std::array<std::string_view, kAuthErrorCodeCount> kNames = {
    "invalid-issuer",  "network",       "timeout",       "discovery-failed", "listener-failed",
    "callback-invalid", "access-denied", "server-rejected", "invalid-grant",   "token-invalid",
    "clock",           "cancelled",     "storage-unavailable", "not-signed-in", "internal",
};
}  // namespace

std::string_view to_string(AuthErrorCode c) {
  const auto i = static_cast<size_t>(c);
  // A value outside the table reads as internal.
  return i < kNames.size() ? kNames[i] : "internal";
}

std::string i18n_key(AuthErrorCode c) { return "auth-error-" + std::string(to_string(c)); }

std::string AuthError::text() const {
  std::string out(to_string(code));
  if (!message.empty()) out += ": " + message;
  return out;
}

std::string AuthError::debug() const {
  return "AuthError { code: " + std::string(to_string(code)) + ", message: " + qv_base::quoted(message) + " }";
}

const qv_i18n::DomainLoader& loader() {
  // The static makes registration happen once, on first call.
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qv-auth-client", ftl_files());
  return l;
}

}  // namespace qv_auth_client
