#pragma once
// A bare protocol client for the bridge tests: raw lines over a loopback
// socket, and the handshake done by hand so that tests can break it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "qv_control/auth.hpp"
#include "qv_control/protocol.hpp"
#include "qv_control/stream.hpp"
#include "qv_control/token.hpp"
#include "qv_json/json.hpp"

namespace qv_control::testing {

struct Client {
  Socket sock;
  std::unique_ptr<LineReader> reader;
  uint16_t port = 0;

  static Client connect(uint16_t port) {
    Client c;
    c.port = port;
    sockaddr_storage ss{};
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto s = connect_tcp(ss, sizeof(sockaddr_in), std::chrono::milliseconds(5000), *system_waiter());
    if (s) c.sock = std::move(*s);
    c.reader = std::make_unique<LineReader>(c.sock.fd(), system_waiter());
    return c;
  }
  bool send(std::string_view line) { return write_all(sock.fd(), std::string(line) + "\n").has_value(); }
  bool send_value(const qv_json::Value& v) { return send(std::string_view(v.dump())); }
  // The next line, or nothing when the app closed the connection (or 10 s
  // passed).
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    auto l = reader->read_line(kAnswerLineMax, wait);
    if (!l) return std::nullopt;
    return *l;
  }
  std::optional<qv_json::Value> answer() {
    auto l = line();
    if (!l) return std::nullopt;
    auto v = qv_json::parse(*l);
    if (!v) return std::nullopt;
    return *v;
  }
  // True once the app has closed its end (no bytes in between).
  bool closed_by_app(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    auto l = reader->read_line(kAnswerLineMax, wait);
    return !l && l.error().kind == ReadError::Kind::Closed;
  }

  static qv_json::Value hello_request(const Nonce& nonce) {
    return qv_json::Value{{"id", 1},
                          {"jsonrpc", "2.0"},
                          {"method", "auth.hello"},
                          {"params", {{"nonce", hex(nonce)}, {"protocol", kProtocol}}}};
  }

  // Both handshake steps; false when any answer is missing or wrong.
  bool authenticate(const Token& token) {
    const Nonce mine = *random_nonce();
    if (!send_value(hello_request(mine))) return false;
    auto h = answer();
    if (!h || !h->contains("result")) return false;
    auto server = parse_hex32((*h)["result"]["nonce"].get<std::string>());
    if (!server) return false;
    if (!proof_matches((*h)["result"]["proof"].get<std::string>(), proof(token, kAppRole, port, mine, *server)))
      return false;
    send_value(qv_json::Value{{"id", 2},
                        {"jsonrpc", "2.0"},
                        {"method", "auth.proof"},
                        {"params", {{"proof", hex(proof(token, kClientRole, port, mine, *server))}}}});
    auto p = answer();
    return p && p->contains("result");
  }
  static bool proof_matches(const std::string& text, const Proof& want) {
    auto b = parse_hex32(text);
    return b && same_proof(*b, want);
  }

  qv_json::Value call(std::string_view method, qv_json::Value params = nullptr, qv_json::Value id = 7) {
    qv_json::Value r{{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}};
    if (!params.is_null()) r["params"] = std::move(params);
    send_value(r);
    auto a = answer();
    return a ? *a : qv_json::Value("closed");
  }
};

}  // namespace qv_control::testing
