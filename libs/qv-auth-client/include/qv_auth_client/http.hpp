#pragma once
// The one HTTP layer of the sign-in client: GET with an optional bearer
// token and form POST, with fixed time limits, no redirects, a 1 MiB body
// cap and peer verification always on.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_auth_client/error.hpp"
#include "qv_json/json.hpp"

namespace qv_auth_client {

struct HttpOptions {
  // Trusted roots in place of the system's (a test CA); only ever given
  // here. Empty: the system's roots.
  std::filesystem::path ca_file;
  std::chrono::milliseconds total_timeout{20000};
  std::chrono::milliseconds connect_timeout{5000};
};

inline constexpr size_t kMaxBodyBytes = 1048576;

struct Reply {
  std::string body;
  uint16_t status = 0;

  // The body read as a record; server-rejected "bad JSON (HTTP {status}): ...".
  template <class T>
  std::expected<T, AuthError> json() const {
    auto r = qv_json::from_text<T>(body);
    if (!r) return std::unexpected(json_error(r.error()));
    return std::move(*r);
  }
  // The "error" string of an OAuth error reply, if there is one.
  std::optional<std::string> oauth_error() const;

 private:
  AuthError json_error(const qv_json::JsonError& e) const;
};

using Form = std::vector<std::pair<std::string, std::string>>;

class Http {
 public:
  explicit Http(HttpOptions options = {});
  std::expected<Reply, AuthError> get(const std::string& url, const std::optional<std::string>& bearer) const;
  std::expected<Reply, AuthError> post_form(const std::string& url, const Form& fields) const;

 private:
  std::expected<Reply, AuthError> send(const std::string& url, const std::optional<std::string>& bearer,
                                       const Form* form) const;
  HttpOptions options_;
};

}  // namespace qv_auth_client
