#pragma once
// The one error of every sign-in operation: a code the user is shown through
// its message key, and a plain English message meant for logs only.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv_i18n {
class DomainLoader;
}

namespace qv_auth_client {

enum class AuthErrorCode : uint8_t {
  InvalidIssuer,
  Network,
  Timeout,
  DiscoveryFailed,
  ListenerFailed,
  CallbackInvalid,
  AccessDenied,
  ServerRejected,
  InvalidGrant,
  TokenInvalid,
  Clock,
  Cancelled,
  StorageUnavailable,
  NotSignedIn,
  Internal,
};

inline constexpr size_t kAuthErrorCodeCount = 15;

// "invalid-issuer", "network", ...: the code's display text.
std::string_view to_string(AuthErrorCode c);
// "auth-error-" followed by the display text.
std::string i18n_key(AuthErrorCode c);

struct AuthError {
  AuthErrorCode code = AuthErrorCode::Internal;
  std::string message;  // never holds a token

  AuthError() = default;
  AuthError(AuthErrorCode c, std::string m = {}) : code(c), message(std::move(m)) {}

  // The code's text alone when the message is empty, else "code: message".
  std::string text() const;
  std::string debug() const;
  bool operator==(const AuthError&) const = default;
};

// The "qv-auth-client" message domain (the texts of the error codes),
// registered once on the first call.
const qv_i18n::DomainLoader& loader();

}  // namespace qv_auth_client
