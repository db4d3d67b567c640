#pragma once
// The sign-in client: one shared object through which the program signs in
// through the browser, restores and refreshes the session and signs out.
// All network work runs on its worker threads ("qv-auth-restore",
// "qv-auth-signin", "qv-auth-signout") or, for the access-token calls and
// the _blocking variants, on the caller's thread.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qv_auth_client/browser.hpp"
#include "qv_auth_client/clock.hpp"
#include "qv_auth_client/error.hpp"
#include "qv_auth_client/http.hpp"
#include "qv_auth_client/oidc.hpp"
#include "qv_auth_client/store.hpp"
#include "qv_json/json.hpp"

namespace qv_auth_client {

struct UserInfo {
  std::string sub;
  std::string email;
  std::string name;
  bool operator==(const UserInfo&) const = default;
};

inline auto json_record(qv_json::Tag<UserInfo>) {
  return qv_json::record_objects_only<UserInfo>("UserInfo", qv_json::field("sub", &UserInfo::sub),
                                                qv_json::field_or_empty("email", &UserInfo::email),
                                                qv_json::field_or_empty("name", &UserInfo::name));
}

namespace state {
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct Waiting {
  std::string url;  // the authorisation URL the browser was sent to
  bool operator==(const Waiting&) const = default;
};
struct Working {
  bool operator==(const Working&) const = default;
};
struct SignedIn {
  UserInfo user;
  bool operator==(const SignedIn&) const = default;
};
struct Error {
  AuthError error;
  bool operator==(const Error&) const = default;
};
}  // namespace state

// What the user interface shows of sign-in.
using AuthState = std::variant<state::SignedOut, state::Waiting, state::Working, state::SignedIn, state::Error>;

// Starts `body` on a new thread of that name; false when it cannot start.
using ThreadStarter = std::function<bool(const char* name, std::function<void()> body)>;
bool start_named_thread(const char* name, std::function<void()> body);

// Seams of the client: the HTTP agent's settings (the only way a test CA
// reaches it), the clocks and the thread starter.
struct ClientOptions {
  HttpOptions http;
  std::shared_ptr<const Clock> clock = system_clock();
  ThreadStarter start_thread = start_named_thread;
};

class AuthClient {
 public:
  static std::expected<AuthClient, AuthError> with_parts(std::string_view issuer, std::string client_id,
                                                         std::shared_ptr<TokenStore> store,
                                                         std::shared_ptr<BrowserOpener> browser,
                                                         ClientOptions options = {});
  // The desktop's keyring and default browser.
  static std::expected<AuthClient, AuthError> create(std::string_view issuer, std::string client_id);

  void try_restore() const;
  AuthState restore_blocking() const;
  void begin_sign_in(Lang lang) const;
  void cancel_sign_in() const;
  void sign_out() const;
  std::expected<void, AuthError> sign_out_blocking() const;

  std::optional<AuthState> poll() const;
  AuthState state() const;
  std::optional<UserInfo> user() const;
  std::optional<std::string> access_token() const;
  std::expected<std::string, AuthError> ensure_access_token() const;
  std::expected<void, AuthError> refresh_now() const;
  std::optional<AuthErrorCode> storage_warning() const;
  void on_change(std::function<void()> callback) const;

  const std::string& issuer() const;
  // "AuthClient { issuer: \"...\", client_id: \"...\", .. }": never a token.
  std::string debug() const;

  struct Inner;

 private:
  explicit AuthClient(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace qv_auth_client
