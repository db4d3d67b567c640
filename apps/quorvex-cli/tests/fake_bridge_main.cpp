// A stand-in for the app's control bridge for the MCP client test: it
// writes a fresh token to the file named on its command line, prints its
// port, and serves one connection with a CliHost of its own, answering
// the bridge methods as the app does.
#include <cstdio>
#include <iostream>

#include "qv_cli/host.hpp"
#include "qv_control/auth.hpp"
#include "qv_mcp/tools.hpp"
#include "support/fake_bridge.hpp"

namespace {

using qv_cli::test::error_line;
using qv_cli::test::result_line;
using qv_json::Value;

// JSON-RPC's code for bad parameters. The next one lies in the range the standard leaves to
// servers and marks a request that was well formed but that the host could not carry out.
constexpr int64_t kInvalidParams = -32602;
constexpr int64_t kFailed = -32000;

// Gives nothing when the parameters are not an object, or the member is missing or not a string;
// the callers turn that into an error reply. An empty string passes.
std::optional<std::string> text_of(const Value& params, const char* key) {
  if (!params.is_object() || !params.contains(key) || !params[key].is_string()) return std::nullopt;
  return params[key].get<std::string>();
}

// A path of the wrong type counts as no path, so {"path": 5} is handled like a call without one
// and raises no error.
std::optional<std::string> optional_path(const Value& params) {
  if (params.is_object() && params.contains("path") && params["path"].is_string()) return params["path"].get<std::string>();
  return std::nullopt;
}

// Turns one request into one reply line. The id is taken first, so that even a malformed request
// is answered under its own id, or under null when it has none.
std::string answer(qv_cli::host::CliHost& host, const Value& r) {
  const Value id = r.is_object() && r.contains("id") ? r["id"] : Value();
  if (!r.is_object() || !r.contains("method") || !r["method"].is_string())
    return error_line(id, -32600, "expected a JSON-RPC 2.0 request with a method");
  const std::string method = r["method"];
  const Value params = r.contains("params") ? r["params"] : Value();
  auto reply = [&](const qv_mcp::HostResult<Value>& v) {
    return v ? result_line(id, *v) : error_line(id, kFailed, v.error().message());
  };
  if (method == "list") return reply(host.list());
  if (method == "describe" || method == "execute" || method == "open") {
    const char* key = method == "open" ? "path" : "id";
    auto text = text_of(params, key);
    if (!text) return error_line(id, kInvalidParams, std::string("missing string parameter `") + key + "`");
    if (method == "describe") return reply(host.describe(*text));
    if (method == "open") return reply(host.open(*text));
    // text_of has already shown that the parameters are an object, which value() needs. Left out,
    // the command's own parameters become null.
    return reply(host.execute(*text, params.value("params", Value())));
  }
  if (method == "batch") {
    if (!params.is_object() || !params.contains("commands") || !params["commands"].is_array())
      return error_line(id, kInvalidParams, "missing array parameter `commands`");
    // The whole list is checked before the host sees any of it, so a bad second entry is reported
    // as commands[1] and the first one is not run.
    std::vector<qv_mcp::BatchStep> steps;
    for (size_t i = 0; i < params["commands"].size(); ++i) {
      const Value& c = params["commands"][i];
      auto cid = text_of(c, "id");
      if (!cid) return error_line(id, kInvalidParams, "commands[" + std::to_string(i) + "]: missing `id`");
      steps.emplace_back(*cid, c.value("params", Value()));
    }
    return reply(host.batch(std::move(steps)));
  }
  if (method == "inspect") return reply(host.inspect(optional_path(params)));
  if (method == "save") return reply(host.save(optional_path(params)));
  if (method == "undo") return reply(host.undo());
  if (method == "redo") return reply(host.redo());
  if (method == "render") {
    auto png = host.render_png(params);
    if (!png) return error_line(id, kFailed, png.error());
    // Reads four bytes, highest first: 0, 0, 1, 64 give 320. In a PNG the 8-byte signature and the
    // 8 bytes of chunk length and type come before the width, hence offsets 16 and 20. Data too
    // short gives 0.
    auto be32 = [&](size_t at) {
      return png->size() < at + 4 ? 0u
                                  : uint32_t((*png)[at]) << 24 | uint32_t((*png)[at + 1]) << 16 |
                                        uint32_t((*png)[at + 2]) << 8 | uint32_t((*png)[at + 3]);
    };
    return result_line(id, Value{{"height", be32(20)}, {"png", qv_mcp::base64_encode(*png)}, {"width", be32(16)}});
  }
  return error_line(id, -32601, "method not found: " + method);
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the host cannot be made or the client never proved itself,
// and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv-fake-bridge TOKEN_FILE\n";
    return 2;
  }
  auto host = qv_cli::host::CliHost::make();
  if (!host) {
    std::cerr << host.error() << "\n";
    return 1;
  }
  const qv_control::Token token = *qv_control::random_nonce();
  // The token file is written before the port is printed, so a client that waits for the port
  // finds the token in place.
  qv_cli::test::write_token_file(argv[1], token);
  qv_cli::test::FakeBridge bridge(token, [&](const Value& r) -> std::optional<std::string> { return answer(*host, r); });
  // endl flushes. On a pipe the port would otherwise sit in the buffer while join() waits for a
  // client that is itself waiting for the port.
  std::cout << bridge.port() << std::endl;
  bridge.join();
  return bridge.client_proved() ? 0 : 1;
}
