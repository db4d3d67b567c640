#pragma once
// A stand-in for the app's control bridge on a free loopback port: it runs
// the server side of the handshake (or one of its faults) on one
// connection, then answers each request line with what the handler gives.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_control/auth.hpp"
#include "qv_control/stream.hpp"
#include "qv_json/json.hpp"

namespace qv_cli::test {

using qv_json::Value;

enum class Fault : uint8_t {
  None,
  WrongToken,   // proves with another run's token
  BadProof,     // a proof that is not 64 hex digits
  NoNonce,      // a hello result without its nonce
  Silent,       // never answers auth.hello
  ErrorHello,   // answers auth.hello with an error
  RefuseProof,  // closes the connection instead of answering auth.proof
};

// The answer line (without its line feed) to one request, or nothing to
// close the connection.
using Handler = std::function<std::optional<std::string>(const Value& request)>;

// {"id", "jsonrpc", "result"} and {"error": {"code", "message"}, ...} as lines.
std::string result_line(const Value& id, const Value& result);
std::string error_line(const Value& id, int64_t code, const std::string& message);

class FakeBridge {
 public:
  FakeBridge(qv_control::Token token, Handler handler, Fault fault = Fault::None);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  uint16_t port() const { return port_; }
  // Every request line read, parsed (a line that is not JSON as a string).
  std::vector<Value> requests() const;
  // The same lines as read.
  std::vector<std::string> lines() const;
  // Whether the client's proof matched.
  bool client_proved() const { return client_proved_; }
  // Serves until the client closes.
  void join();

 private:
  void serve();
  void record(const std::string& line);

  qv_control::Token token_;
  Handler handler_;
  Fault fault_;
  qv_control::Socket listener_;
  qv_control::Socket conn_;
  uint16_t port_ = 0;
  std::atomic<bool> client_proved_{false};
  mutable std::mutex mu_;
  std::vector<Value> requests_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A private token file (mode 600) holding the token's 64 digits.
void write_token_file(const std::filesystem::path& path, const qv_control::Token& token);

}  // namespace qv_cli::test
