#pragma once
// The desktop program's end of the bridge: a listener on 127.0.0.1, the
// per-run token in the token file of its port, one thread per connection
// (at most four) that proves the client holds the token and then reads its
// requests, and the queue that carries each request to the window's frame
// loop, where `pump` hands it to the dispatcher one at a time.
//
// Four idle local clients can hold every slot for the 5 s of the handshake
// each: an accepted local denial of service, nothing is done about it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qv_control/outcome.hpp"
#include "qv_control/protocol.hpp"
#include "qv_control/token.hpp"

namespace qv_control {

// Runs a request on the UI thread.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual Outcome handle(std::string_view method, const Value& params) = 0;
};

struct ServerOptions {
  // Both handshake lines must have arrived this long after the accept.
  std::chrono::milliseconds handshake = kServerHandshakeDeadline;
  int max_connections = 4;
  // Answered by auth.proof and hello.
  std::string version;
};

class ControlServer {
 public:
  // The token folder of `env` (token_folder), then bind_in.
  static std::expected<std::unique_ptr<ControlServer>, std::string> bind(uint16_t port, const Getenv& env = process_env(),
                                                                         ServerOptions options = {});
  // Binds 127.0.0.1:`port` (0: a free port), draws the token, writes the
  // token file in `folder` and starts the listener thread "qv-control".
  // A port in use fails before any file is written.
  static std::expected<std::unique_ptr<ControlServer>, std::string> bind_in(uint16_t port,
                                                                            const std::filesystem::path& folder,
                                                                            ServerOptions options = {});
  // Drops the queued requests and the pending one (their connections close
  // without an answer), ends the connections and the listener and removes
  // the token file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:51234"
  const std::filesystem::path& token_file() const { return token_file_; }

  // The frame loop's wake-up, called by a connection thread after it queued
  // a request (from any thread). Until it is set requests wait for a frame.
  void set_waker(std::function<void()> waker);
  // Once per frame on the UI thread: polls the pending operation, then runs
  // queued requests until one takes frames or none is left. True while an
  // operation is pending.
  bool pump(Dispatcher& dispatcher);
  // Connections being served now.
  int live_connections() const;

  struct Shared;
  struct Active;

 private:
  ControlServer() = default;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::filesystem::path token_file_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Active> active_;
  std::thread listener_;
};

}  // namespace qv_control
