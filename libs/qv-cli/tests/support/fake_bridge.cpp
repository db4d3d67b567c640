/*
 * Plays the server half of a handshake on a loopback socket from a background thread, for a single
 * client. The constructor binds, learns its port and starts the thread; serve() then reads the
 * hello, answers with its own nonce and proof, checks the client's proof and passes requests to
 * the handler until either side ends. Lines are recorded under the same mutex that guards conn_
 * and the closing of the listener, so a test can read them while the thread runs. The destructor
 * shuts the sockets down to wake the thread, then joins it.
 */
#include "support/fake_bridge.hpp"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "qv_base/version.hpp"
#include "qv_control/protocol.hpp"

namespace qv_cli::test {

using namespace qv_control;

std::string result_line(const Value& id, const Value& result) {
  return *qv_json::to_text(Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
}

std::string error_line(const Value& id, int64_t code, const std::string& message) {
  return *qv_json::to_text(
      Value{{"error", Value{{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

void write_token_file(const std::filesystem::path& path, const Token& token) {
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before its mode is set.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << hex(token);
  ::chmod(path.c_str(), 0600);
}

FakeBridge::FakeBridge(Token token, Handler handler, Fault fault)
    : token_(token), handler_(std::move(handler)), fault_(fault) {
  listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname reads it
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // On failure port_ stays 0 and no thread starts, so join() returns at once.
  if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_.fd(), 4) != 0) return;
  ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&a), &len);
  // Must be set before the thread starts, because serve() puts port_ into both proofs.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "qv-fake-bridge");
    serve();
  });
}

FakeBridge::~FakeBridge() {
  // Wakes a blocked accept or read.
  {
    // The lock ends before join(), since the thread needs the same mutex in record() and could not
    // finish otherwise.
    std::lock_guard lock(mu_);
    if (listener_) ::shutdown(listener_.fd(), SHUT_RDWR);
    if (conn_) ::shutdown(conn_.fd(), SHUT_RDWR);
  }
  join();
}

void FakeBridge::join() {
  if (thread_.joinable()) thread_.join();
}

std::vector<Value> FakeBridge::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeBridge::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void FakeBridge::record(const std::string& line) {
  auto v = qv_json::parse(line);
  std::lock_guard lock(mu_);
  // A line that does not parse still gets an entry, which keeps requests_ and lines_ aligned by
  // index.
  requests_.push_back(v ? *v : Value(line));
  lines_.push_back(line);
}

void FakeBridge::serve() {
  // Waits without the mutex, or the destructor could not take it to wake this call.
  const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  {
    // One connection: later ones are refused.
    std::lock_guard lock(mu_);
    conn_ = Socket(fd);
    listener_.close();
  }
  LineReader in(fd, system_waiter());
  auto send = [&](const std::string& line) { (void)write_all(fd, line + "\n"); };
  auto close = [&] { ::shutdown(fd, SHUT_RDWR); };

  auto hello_line = in.read_line(kHandshakeLineMax, std::nullopt);
  if (!hello_line) return close();
  record(*hello_line);
  auto hello = qv_json::parse(*hello_line);
  if (!hello || !hello->is_object() || hello->value("method", "") != kHelloMethod) return close();
  const Value id = (*hello)["id"];
  const Value& params = (*hello)["params"];
  if (!params.is_object() || params.value("protocol", "") != kProtocol) return close();
  auto client = parse_hex32(params.value("nonce", ""));
  if (!client) return close();
  if (fault_ == Fault::Silent) {
    (void)in.read_line(kHandshakeLineMax, std::nullopt);  // until the client gives up
    return close();
  }
  if (fault_ == Fault::ErrorHello) {
    send(error_line(id, -32601, "method not found: auth.hello"));
    return close();
  }
  const Nonce server = *random_nonce();
  Token key = token_;
  // Only the copy is altered: one flipped bit spoils the bridge's own proof, while the client's is
  // still checked against token_.
  if (fault_ == Fault::WrongToken) key[0] ^= 1;
  Value result = Value{{"nonce", hex(server)}, {"proof", hex(proof(key, kAppRole, port_, *client, server))},
                       {"protocol", kProtocol}};
  // 63 + 1 gives the right length of 64, but "x" is not a hex digit.
  if (fault_ == Fault::BadProof) result["proof"] = std::string(63, 'a') + "x";
  if (fault_ == Fault::NoNonce) result.erase("nonce");
  send(result_line(id, result));

  auto proof_line = in.read_line(kHandshakeLineMax, std::nullopt);
  if (!proof_line) return close();
  record(*proof_line);
  auto pr = qv_json::parse(*proof_line);
  if (!pr || !pr->is_object() || pr->value("method", "") != kProofMethod) return close();
  const Value& pp = (*pr)["params"];
  auto theirs = pp.is_object() ? parse_hex32(pp.value("proof", "")) : std::nullopt;
  if (!theirs || !same_proof(*theirs, proof(token_, kClientRole, port_, *client, server))) return close();
  // Set before the RefuseProof exit, so client_proved() is true in that case too.
  client_proved_ = true;
  if (fault_ == Fault::RefuseProof) return close();
  send(result_line((*pr)["id"], Value{{"app", "Quorvex"}, {"protocol", kProtocol}, {"version", qv_base::kVersion}}));

  while (true) {
    auto line = in.read_line(kRequestLineMax, std::nullopt);
    if (!line) return close();
    // Blank lines are neither recorded nor answered.
    if (line->empty()) continue;
    record(*line);
    auto request = qv_json::parse(*line);
    auto answer = handler_(request ? *request : Value(*line));
    if (!answer) return close();
    send(*answer);
  }
}

}  // namespace qv_cli::test
