#pragma once
// The desktop program's end of the bridge: a listener on 127.0.0.1, the
// per-run token in the token file of its port, and a listener thread that
// hands each accepted connection to the handler. The protocol served over
// the connections is the handler's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qv_control/auth.hpp"
#include "qv_control/token.hpp"

namespace qv_control {

class ControlServer {
 public:
  // Owns the connected socket (non-blocking); runs on the listener thread.
  using Handler = std::function<void(int fd)>;

  // Binds 127.0.0.1:`port` (0: a free port), writes the token file (mode
  // 0600, its folder 0700) and starts the listener thread "qv-control".
  // The error text is the bind's or the token file's.
  static std::expected<std::unique_ptr<ControlServer>, std::string> bind(uint16_t port,
                                                                         const Getenv& env = process_env());
  ~ControlServer();  // stops the listener; the token file stays (the caller removes it)
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:51234"
  const std::filesystem::path& token_file() const { return token_file_; }
  const Token& token() const { return token_; }
  // Replaces the handler; until one is set connections are closed at once.
  void set_handler(Handler h);

 private:
  ControlServer() = default;
  void run();
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::filesystem::path token_file_;
  Token token_{};
  std::mutex mu_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace qv_control
