/*
 * Runs commands in an already running app over a loopback TCP connection, one JSON-RPC request and
 * one answer per line. connect() resolves the target, reads the token file and completes a
 * handshake in which each side proves that it knows the token; only then are the limits for normal
 * requests set. Execute, batch and render all go through call(), which numbers requests, matches
 * answers and decides whether the stream is still usable after a failure. The waiter shared with
 * the line reader lets a wait end early on cancellation or when the client's input ends.
 */
#include "qv_cli/remote.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "qv_control/auth.hpp"
#include "qv_control/protocol.hpp"
#include "qv_mcp/tools.hpp"

namespace qv_cli::remote {

namespace {

using namespace qv_control;

std::string compact(const Value& v) {
  auto t = qv_json::to_text(v);
  return t ? *t : std::string("null");
}

struct Resolved {
  sockaddr_storage addr{};
  socklen_t len = 0;
  uint16_t port = 0;
};

bool is_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127;
  }
  return false;
}

// "host:port" the way the system resolves it: the first address found.
std::expected<Resolved, std::string> resolve(const std::string& addr) {
  // The last colon separates the port, so "[::1]:7000" splits into "[::1]" and "7000"; the
  // brackets are taken off below.
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return std::unexpected(std::string("invalid socket address"));
  std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  // The length and digit tests come before std::stoul, which therefore cannot throw here: at most
  // 99999 reaches it, and anything above 65535 is refused.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    return std::unexpected(std::string("invalid port value"));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    // For EAI_SYSTEM the real cause is in errno; other codes have their own text.
    std::string text = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return std::unexpected(std::move(text));
  }
  if (!res) return std::unexpected("no address " + addr);
  Resolved r;
  std::memcpy(&r.addr, res->ai_addr, res->ai_addrlen);
  r.len = static_cast<socklen_t>(res->ai_addrlen);
  r.port = static_cast<uint16_t>(std::stoul(port));
  ::freeaddrinfo(res);
  // The test is on the resolved address, not on the text, so a host name passes only if its first
  // address is loopback.
  if (!is_loopback(r.addr))
    return std::unexpected(addr + " is not a loopback address: the app's control bridge listens on this machine only");
  return r;
}

std::string hello_refused(uint16_t port) {
  return "bridge handshake: the program on port " + std::to_string(port) +
         " does not know the control token: it is not the Quorvex app of this token file";
}

// Wipes the token on every way out of connect.
struct TokenGuard {
  Token token{};
  ~TokenGuard() { wipe(token); }
};

}  // namespace

std::string address(std::string_view target) {
  if (target.find_first_not_of("0123456789") == std::string_view::npos) return "127.0.0.1:" + std::string(target);
  return std::string(target);
}

HostResult<Value> read_answer(std::string_view line, uint64_t id) {
  auto v = qv_json::parse(line);
  if (!v) return std::unexpected(qv_mcp::HostError{"bridge: invalid answer: " + v.error().message()});
  // The id is compared before anything else is read, so an error without the matching id is
  // reported as an answer to another request.
  bool same = false;
  if (v->is_object() && v->contains("id")) {
    const Value& got = (*v)["id"];
    if (got.is_number_unsigned()) same = got.get<uint64_t>() == id;
    else if (got.is_number_integer()) same = got.get<int64_t>() >= 0 && static_cast<uint64_t>(got.get<int64_t>()) == id;
  }
  if (!same) return std::unexpected(qv_mcp::HostError{"bridge: answer to another request: " + compact(*v)});
  // An error wins over a result if both are present. Its message is used when it is a string;
  // otherwise the whole error is shown as JSON.
  if (auto e = v->find("error"); e != v->end()) {
    if (e->is_object() && e->contains("message") && (*e)["message"].is_string())
      return std::unexpected(qv_mcp::HostError{(*e)["message"].get<std::string>()});
    return std::unexpected(qv_mcp::HostError{compact(*e)});
  }
  if (auto r = v->find("result"); r != v->end()) return std::move(*r);
  // A matching answer with neither error nor result counts as success with null.
  return Value();
}

// Recomputes the proof the app should have sent, from the token, the app's role, the port and both
// nonces, and compares. On success it returns the app's nonce, which connect() needs for its own
// proof; a malformed or wrong reply gives nullopt.
std::optional<Nonce> check_hello(const Value& result, const Token& token, uint16_t port, const Nonce& client) {
  if (!result.is_object()) return std::nullopt;
  auto n = result.find("nonce");
  auto p = result.find("proof");
  if (n == result.end() || p == result.end() || !n->is_string() || !p->is_string()) return std::nullopt;
  auto server = parse_hex32(n->get_ref<const std::string&>());
  auto theirs = parse_hex32(p->get_ref<const std::string&>());
  if (!server || !theirs) return std::nullopt;
  if (!same_proof(*theirs, proof(token, kAppRole, port, client, *server))) return std::nullopt;
  return *server;
}

HostResult<std::optional<qv_mcp::Png>> render_answer(const Value& answer) {
  // An answer without a "png" string means that there is no picture and is no error; only text
  // that fails to decode is one.
  if (!answer.is_object()) return std::optional<qv_mcp::Png>();
  auto png = answer.find("png");
  if (png == answer.end() || !png->is_string()) return std::optional<qv_mcp::Png>();
  auto bytes = qv_mcp::base64_decode(png->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(qv_mcp::HostError{"bridge: invalid PNG data: " + bytes.error()});
  return std::optional<qv_mcp::Png>(std::move(*bytes));
}

// Waits in short slices so that the end of the client's input is seen while
// the app is silent; `interrupted` tells that ending from a plain timeout.
struct RemoteHost::AnswerWaiter final : Waiter {
  std::shared_ptr<Waiter> inner;
  std::function<bool()> input_ended;
  std::shared_ptr<const qv_mcp::Interrupts> interrupts;
  // How long an answer may still take once the input has ended.
  std::chrono::milliseconds after_end{0};
  // Set when the end is first seen and not reset, so later calls share the same period of grace.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  bool interrupted = false;
  bool cancelled = false;  // the client cancelled the call that waits

  bool ended() const {
    return (input_ended && input_ended()) || (interrupts && interrupts->input_ended.load());
  }

  std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) override {
    // With nothing to watch, as during the handshake, one plain wait is enough.
    if (!input_ended && !interrupts) return inner->wait(fd, events, timeout);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      Timeout slice = kInputPoll;
      if (timeout) {
        const auto left = *timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start);
        if (left.count() <= 0) return false;
        // The last slice is cut to the time left, so slicing does not stretch the caller's
        // timeout.
        slice = std::min(*slice, left);
      }
      auto r = inner->wait(fd, events, slice);
      // Readiness and errors return at once; only a slice that ran out goes on to the checks
      // below.
      if (!r || *r) return r;
      // Tested before the end of input because the outcomes differ: call() keeps the connection
      // after a cancellation but gives it up after an interruption.
      if (interrupts && interrupts->cancelled.load()) {
        cancelled = true;
        return false;
      }
      if (!ended_at && ended()) ended_at = std::chrono::steady_clock::now();
      if (ended_at && std::chrono::steady_clock::now() - *ended_at >= after_end) {
        interrupted = true;
        return false;
      }
    }
  }
};

// Starts with the tight handshake limits on time and line length; connect() widens them once both
// proofs hold.
RemoteHost::RemoteHost(Socket sock, const Env& env)
    : sock_(std::move(sock)),
      waiter_(std::make_shared<AnswerWaiter>()),
      timeout_(kHandshakeReadTimeout),
      request_timeout_(env.request_timeout),
      max_answer_(kHandshakeLineMax) {
  waiter_->inner = env.waiter;
  waiter_->after_end = env.after_input_end;
  // The reader holds the same waiter, so hooks set on it later also affect reads, even after the
  // host has been moved.
  reader_ = std::make_unique<LineReader>(sock_.fd(), waiter_);
}

std::expected<RemoteHost, std::string> RemoteHost::connect(std::string_view target, const Env& env) {
  const std::string addr = address(target);
  auto where = resolve(addr);
  if (!where) return std::unexpected(where.error());
  const uint16_t port = where->port;

  // The token file is chosen by port, which is why the address must be resolved first.
  auto path = token_path(port, env.getenv);
  if (!path) return std::unexpected(std::string("no folder for the control token; set QV_CONTROL_TOKEN_FILE"));
  TokenGuard guard;
  {
    auto token = read_token(*path);
    const std::string shown = qv_json::utf8_lossy(path->string());
    if (!token && token.error().kind == TokenError::Kind::NotToken) return std::unexpected(shown + ": not a control token");
    if (!token)
      return std::unexpected("cannot read the control token " + shown + ": " + token.error().detail +
                             " (is Quorvex running with --control " + std::to_string(port) +
                             "? QV_CONTROL_TOKEN_FILE names another file)");
    // The token is needed until the client's proof is made, so the guard takes it over and the
    // local copy is wiped at once.
    guard.token = *token;
    wipe(*token);
  }

  auto sock = connect_tcp(where->addr, where->len, kConnectTimeout, *env.waiter);
  if (!sock) return std::unexpected(error_text(sock.error()));
  RemoteHost host(std::move(*sock), env);

  auto client = random_nonce();
  if (!client) return std::unexpected("no random bytes: " + client.error());
  auto hello = host.call(kHelloMethod, Value{{"nonce", hex(*client)}, {"protocol", kProtocol}});
  // Silence is not a refusal: the program may be busy or not speak our lines.
  if (!hello && host.timed_out_)
    return std::unexpected("bridge handshake: the program on port " + std::to_string(port) + " did not answer within " +
                           std::to_string(kHandshakeReadTimeout.count() / 1000) +
                           " s (a timeout): it is not the Quorvex app, or the app is not responding");
  if (!hello) return std::unexpected(hello_refused(port));
  // The app must prove itself first; nothing derived from the token has been sent up to here.
  auto server = check_hello(*hello, guard.token, port, *client);
  if (!server) return std::unexpected(hello_refused(port));
  Proof mine = proof(guard.token, kClientRole, port, *client, *server);
  auto accepted = host.call(kProofMethod, Value{{"proof", hex(mine)}});
  // Wiped before the outcome is looked at, so a refusal does not leave it behind.
  wipe(mine);
  if (!accepted)
    return std::unexpected("bridge handshake: the app refused this token (" + accepted.error().message() +
                           "): the token file is of another run");
  // Only now may answers take longer and be larger, and only now does the end of input count.
  host.timeout_ = host.request_timeout_;
  host.max_answer_ = env.max_answer;
  host.waiter_->input_ended = env.input_ended;
  return host;
}

// Sends one request and waits for its answer. Failures of the stream mark the connection broken,
// and later calls then fail at once; an error reported by the app does not.
HostResult<Value> RemoteHost::call(std::string_view method, Value params) {
  using qv_mcp::HostError;
  if (broken_) return std::unexpected(HostError{"bridge connection: closed after an earlier failure"});
  // Cancelled requests still run in the app and their answers are still to come, so their number
  // is bounded.
  if (abandoned_.size() >= kMaxAbandoned)
    return std::unexpected(HostError{"bridge connection: " + std::to_string(abandoned_.size()) +
                                     " cancelled requests are still running in the app"});
  // Cleared for each call, or an earlier cancellation would make a plain timeout look like a new
  // one.
  waiter_->cancelled = false;
  const uint64_t id = next_id_++;
  Value request = Value::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  auto text = qv_json::to_text(request);
  if (!text) return std::unexpected(HostError{"bridge: " + text.error().message()});
  *text += '\n';
  // Part of the line may already be sent when a write fails, so no further request can follow on
  // this stream.
  if (auto w = write_all(sock_.fd(), *text); !w) {
    broken_ = true;
    return std::unexpected(HostError{"bridge connection: " + error_text(w.error())});
  }
  auto line = reader_->read_line(max_answer_, timeout_);
  // Late answers to cancelled requests are skipped. If 4 was cancelled and 5 is waiting, the line
  // for 4 is dropped and the next one read. Each read gets the full timeout again.
  while (line && !abandoned_.empty() && qv_json::valid_utf8(*line) && abandoned_answer(*line))
    line = reader_->read_line(max_answer_, timeout_);
  // The waiter reports a cancellation as a timeout, so its flag must be checked before the general
  // failure below closes the connection.
  if (!line && line.error().kind == ReadError::Kind::TimedOut && waiter_->cancelled) {
    // The app runs the request on; the stream stays in step by skipping its
    // answer when it comes.
    abandoned_.push_back(id);
    return std::unexpected(HostError{"bridge: the request was cancelled"});
  }
  if (!line) {
    // A stream that failed mid-answer is out of step for good.
    broken_ = true;
    switch (line.error().kind) {
      case ReadError::Kind::Closed: return std::unexpected(HostError{"bridge connection closed by the app"});
      case ReadError::Kind::TooLong:
        return std::unexpected(HostError{"bridge connection: an answer is longer than " +
                                         std::to_string(max_answer_) + " bytes"});
      case ReadError::Kind::TimedOut:
        // connect() reads this to tell a silent program from one that refused; an ended input is
        // neither.
        timed_out_ = !waiter_->interrupted;
        if (waiter_->interrupted)
          return std::unexpected(HostError{"bridge connection: the input ended while waiting for the app"});
        return std::unexpected(HostError{"bridge connection: the app did not answer in time"});
      case ReadError::Kind::Io: break;
    }
    return std::unexpected(HostError{"bridge connection: " + error_text(line.error().error)});
  }
  // A whole line was read, so the stream is still in step and stays usable.
  if (!qv_json::valid_utf8(*line)) return std::unexpected(HostError{"bridge connection: stream did not contain valid UTF-8"});
  return read_answer(*line, id);
}

HostResult<Value> RemoteHost::execute(std::string_view id, Value params) {
  Value p = Value::object();
  p["id"] = std::string(id);
  p["params"] = std::move(params);
  return call("execute", std::move(p));
}

HostResult<Value> RemoteHost::batch(std::vector<qv_mcp::BatchStep> steps) {
  Value commands = Value::array();
  // All steps travel in one request, in order; their ids and parameters are moved out, not copied.
  for (auto& [id, params] : steps) {
    Value c = Value::object();
    c["id"] = std::move(id);
    c["params"] = std::move(params);
    commands.push_back(std::move(c));
  }
  Value p = Value::object();
  p["commands"] = std::move(commands);
  return call("batch", std::move(p));
}

HostResult<std::optional<qv_mcp::Png>> RemoteHost::render(const Value& params) {
  auto answer = call("render", params);
  if (!answer) return std::unexpected(answer.error());
  return render_answer(*answer);
}

// Takes effect from the next slice of a wait; a null pointer removes the watch.
void RemoteHost::attach(std::shared_ptr<const qv_mcp::Interrupts> interrupts) {
  waiter_->interrupts = std::move(interrupts);
}

// True only for an answer whose id is on the abandoned list, and it then strikes that id off, so
// each is skipped once. Anything unreadable, without an id or with a negative one is left for
// read_answer() to judge.
bool RemoteHost::abandoned_answer(std::string_view line) {
  auto v = qv_json::parse(line);
  if (!v || !v->is_object()) return false;
  auto id = v->find("id");
  if (id == v->end()) return false;
  uint64_t n = 0;
  if (id->is_number_unsigned()) n = id->get<uint64_t>();
  else if (id->is_number_integer() && id->get<int64_t>() >= 0) n = static_cast<uint64_t>(id->get<int64_t>());
  else return false;
  auto it = std::find(abandoned_.begin(), abandoned_.end(), n);
  if (it == abandoned_.end()) return false;
  abandoned_.erase(it);
  return true;
}

Value RemoteHost::path_param(const std::optional<std::string>& path) {
  Value p = Value::object();
  // The key is present even without a path, with null as its value.
  p["path"] = path ? Value(*path) : Value();
  return p;
}

}  // namespace qv_cli::remote
