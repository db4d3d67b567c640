#pragma once
// The one-shot loopback receiver behind http://127.0.0.1:PORT/callback: it
// answers requests one at a time until one carries this attempt's state.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "qv_auth_client/clock.hpp"
#include "qv_auth_client/error.hpp"
#include "qv_auth_client/oidc.hpp"

namespace qv_auth_client {

// A TCP listener on 127.0.0.1 with a port the system chose; closed when it
// goes out of scope.
class Listener {
 public:
  static std::expected<Listener, AuthError> open_loopback();
  Listener(Listener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void close();

 private:
  Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct CallbackParams {
  std::string code;
};

using QueryMap = std::map<std::string, std::string>;

// Waits for the browser: the code of the request with the expected state,
// or timeout, cancelled, access-denied, server-rejected, callback-invalid,
// listener-failed.
std::expected<CallbackParams, AuthError> wait_for_callback(const Listener& listener, Lang lang,
                                                           std::string_view expected_state,
                                                           std::string_view expected_issuer,
                                                           const std::atomic<bool>& cancel, Instant deadline,
                                                           const Clock& clock = *system_clock());

std::expected<CallbackParams, AuthError> validate_callback(const QueryMap& query, std::string_view expected_state,
                                                           std::string_view expected_issuer);

// Writes one reply with the seven fixed headers; write failures are ignored.
void respond(int fd, uint16_t status, std::string_view reason, std::string_view body);

std::string success_page(Lang lang);
std::string failure_page(Lang lang);

// Printable ASCII as it is, a backslash doubled, any other byte as \xNN:
// text from the browser that ends up in a log line.
std::string escape_for_log(std::string_view s);

}  // namespace qv_auth_client
