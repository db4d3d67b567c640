/*
 * Accepts local connections, proves on each that both ends hold the token, and carries requests to
 * the UI thread and answers back. The listener thread starts one detached thread per connection,
 * which runs the handshake, queues a request, calls the waker and sleeps on a Reply until pump has
 * answered or the request is dropped. A connection therefore has at most one request under way.
 * The threads hold Shared through shared_ptr, so it outlives the server object if one of them is
 * late. The pending operation has no lock: pump and the destructor belong on the same thread.
 */
#include "qv_control/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "qv_control/auth.hpp"
#include "qv_control/stream.hpp"

namespace qv_control {
namespace {

using Clock = std::chrono::steady_clock;

// EADDRINUSE on Linux, for example, gives "Address already in use (os error 98)".
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// One request's answer, handed from the UI thread to the connection thread.
struct Reply {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu like `gone`; the waiting connection wakes for good once either of the two is
  // set.
  std::optional<Result> result;
  bool gone = false;  // the UI side dropped it without an answer
};

// The UI side of a reply: dropping it unanswered wakes the connection.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<Reply> r) : r_(std::move(r)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender() {
    // A moved-from sender is empty, so moving a request through the queue does not count as
    // dropping it.
    if (!r_) return;
    std::lock_guard lock(r_->mu);
    if (!r_->result) r_->gone = true;
    r_->cv.notify_all();
  }
  void send(Result result) {
    std::lock_guard lock(r_->mu);
    r_->result = std::move(result);
    r_->cv.notify_all();
  }

 private:
  std::shared_ptr<Reply> r_;
};

struct Request {
  ReplySender reply;
  std::string method;
  Value params;
};

// Reads wait at most until the handshake deadline while one is set.
class DeadlineWaiter final : public Waiter {
 public:
  std::optional<Clock::time_point> deadline;
  std::expected<bool, std::error_code> wait(int fd, short events, Timeout timeout) override {
    if (deadline) {
      // Both handshake lines draw on one budget: with 5000 ms allowed and 1200 ms used, a read may
      // wait 3800 ms. Rounding up turns a remainder of 0.4 ms into 1 ms, not into a time-out
      // before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = timeout ? std::min(*timeout, left) : left;
    }
    return system_waiter()->wait(fd, events, timeout);
  }
};

// Without indentation the dump holds no raw line feed, which the one-object-per-line framing
// needs. Invalid UTF-8 in a string is replaced, where the default handler would throw.
std::string compact(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool write_value(int fd, const Value& v) { return write_all(fd, compact(v) + "\n").has_value(); }

// A line within `max` bytes (a carriage return before the line feed counts
// and is dropped), valid UTF-8; nothing on any fault.
std::optional<std::string> read_line(LineReader& r, size_t max) {
  auto line = r.read_line(max, std::nullopt);
  if (!line) return std::nullopt;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (!qv_json::valid_utf8(*line)) return std::nullopt;
  return std::move(*line);
}

// The "params" object of a well-formed handshake request.
const Value* auth_params(const Value& v, std::string_view method) {
  if (!v.is_object()) return nullptr;
  auto j = v.find("jsonrpc");
  if (j == v.end() || !j->is_string() || j->get_ref<const std::string&>() != "2.0") return nullptr;
  auto m = v.find("method");
  if (m == v.end() || !m->is_string() || m->get_ref<const std::string&>() != method) return nullptr;
  if (!v.contains("id")) return nullptr;
  auto p = v.find("params");
  if (p == v.end() || !p->is_object()) return nullptr;
  // The pointer leads into `v`, so the parsed document must live as long as the result is used.
  return &*p;
}

std::optional<std::string> string_member(const Value& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Later later(std::function<std::optional<Result>()> poll) {
  struct Fn final : Operation {
    std::function<std::optional<Result>()> f;
    std::optional<Result> poll() override { return f(); }
  };
  auto op = std::make_unique<Fn>();
  op->f = std::move(poll);
  return op;
}

Value response(const Value& id, const Result& result) {
  Value out = Value::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  if (result) {
    out["result"] = *result;
  } else {
    out["error"] = Value{{"code", result.error().code}, {"message", result.error().message}};
  }
  return out;
}

// State that the UI thread, the listener and the connections share. Token, port and options are
// set before the listener starts and only read afterwards, so they need no lock; the queue, the
// waker and the socket set each have their own mutex. The last holder to let go wipes the token.
struct ControlServer::Shared {
  Token token{};
  uint16_t port = 0;
  ServerOptions options;

  std::mutex queue_mu;
  std::deque<Request> queue;
  // Set under queue_mu when the server ends; from then on no request is queued.
  bool closed = false;

  std::mutex waker_mu;
  std::function<void()> waker;

  std::mutex conn_mu;
  std::condition_variable conn_cv;
  std::set<int> fds;  // sockets of live connections, shut down at the end
  std::atomic<int> live{0};

  ~Shared() { wipe(token); }
};

struct ControlServer::Active {
  ReplySender reply;
  Later op;
};

namespace {

using Shared = ControlServer::Shared;

// The handshake: false ends the connection without a word.
bool handshake(int fd, LineReader& reader, Shared& s) {
  auto line = read_line(reader, kHandshakeLineMax);
  if (!line) return false;
  auto hello = qv_json::parse(*line);
  if (!hello) return false;
  const Value* p = auth_params(*hello, kHelloMethod);
  if (!p) return false;
  if (string_member(*p, "protocol") != kProtocol) return false;
  auto nonce_hex = string_member(*p, "nonce");
  if (!nonce_hex) return false;
  auto client = parse_hex32(*nonce_hex);
  if (!client) return false;
  // A new nonce for each connection means that a client proof recorded on an earlier one does not
  // match here.
  auto server = random_nonce();
  if (!server) return false;
  // The app proves itself first, so the client can check it before sending its own proof.
  Proof mine = proof(s.token, kAppRole, s.port, *client, *server);
  const Value answer = response((*hello)["id"], Value{{"nonce", hex(*server)}, {"proof", hex(mine)}, {"protocol", kProtocol}});
  if (!write_value(fd, answer)) return false;

  line = read_line(reader, kHandshakeLineMax);
  if (!line) return false;
  auto second = qv_json::parse(*line);
  if (!second) return false;
  p = auth_params(*second, kProofMethod);
  if (!p) return false;
  auto got = string_member(*p, "proof");
  if (!got) return false;
  // The same nonces and port as in the app's proof; only the role word differs, so echoing the
  // app's proof back fails.
  Proof want = proof(s.token, kClientRole, s.port, *client, *server);
  auto bytes = parse_hex32(*got);
  const bool ok = bytes && same_proof(*bytes, want);
  wipe(want);
  if (!ok) return false;
  return write_value(fd, response((*second)["id"], Value{{"app", "Quorvex"},
                                                          {"protocol", kProtocol},
                                                          {"version", s.options.version}}));
}

// The request loop after the handshake; returns when the connection ends.
void requests(int fd, LineReader& reader, Shared& s) {
  for (;;) {
    auto line = read_line(reader, kRequestLineMax);
    if (!line) return;
    if (line->find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    auto v = qv_json::parse(*line);
    if (!v) {
      // No id can be read from a broken line, so the error carries a null id, and the connection
      // ends after it.
      write_value(fd, response(nullptr, std::unexpected(RpcError{"parse error: " + v.error().message(), kParseError})));
      return;
    }
    // A request without an id is still run and answered, with a null id.
    Value id = nullptr;
    if (v->is_object() && v->contains("id")) id = (*v)["id"];
    const bool request = v->is_object() && string_member(*v, "jsonrpc") == "2.0" && v->contains("method") &&
                         (*v)["method"].is_string();
    if (!request) {
      write_value(fd, response(id, std::unexpected(RpcError{"expected a JSON-RPC 2.0 request with a method",
                                                           kInvalidRequest})));
      return;
    }
    auto reply = std::make_shared<Reply>();
    {
      std::lock_guard lock(s.queue_mu);
      // Checked under the same lock as the push: a request gets in before the destructor empties
      // the queue, or not at all.
      if (s.closed) return;
      Value params = nullptr;
      if (auto it = v->find("params"); it != v->end()) params = std::move(*it);
      s.queue.push_back(Request{ReplySender(reply), (*v)["method"].get<std::string>(), std::move(params)});
    }
    {
      std::lock_guard lock(s.waker_mu);
      // Called after the push, so the frame it wakes finds the request. waker_mu is held during
      // the call, so the waker must not call set_waker, which would deadlock.
      if (s.waker) s.waker();
    }
    std::optional<Result> result;
    {
      std::unique_lock lock(reply->mu);
      // The predicate also covers an answer that arrived before this wait began, whose
      // notification nobody heard.
      reply->cv.wait(lock, [&] { return reply->result.has_value() || reply->gone; });
      if (!reply->result) return;
      result = std::move(reply->result);
    }
    if (!write_value(fd, response(id, *result))) return;
  }
}

void serve_connection(int fd, std::shared_ptr<Shared> s) {
  Socket sock(fd);
  auto waiter = std::make_shared<DeadlineWaiter>();
  waiter->deadline = Clock::now() + s->options.handshake;
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  LineReader reader(fd, waiter);
  if (handshake(fd, reader, *s)) {
    // Only the handshake is timed; an authenticated client may stay idle between requests for as
    // long as it likes.
    waiter->deadline.reset();
    requests(fd, reader, *s);
  }
  // The number leaves the set and the socket closes under one lock. Otherwise the system could
  // give the number to a new connection while the old entry stands, and the destructor would shut
  // down the wrong socket.
  std::lock_guard lock(s->conn_mu);
  s->fds.erase(fd);
  sock.close();
  s->live.fetch_sub(1);
  s->conn_cv.notify_all();
}

void listen_loop(int listen_fd, int wake_fd, std::shared_ptr<Shared> s) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a stop request wins over a waiting client.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // fetch_add returns the count before this connection: with a limit of 4, the values 0 to 3
    // pass, while 4 is taken back and the socket closed without a word.
    if (s->live.fetch_add(1) >= s->options.max_connections) {
      s->live.fetch_sub(1);
      ::close(fd);
      continue;
    }
    {
      std::lock_guard lock(s->conn_mu);
      // Entered before the thread starts, so that the thread's own erase cannot come first and
      // leave a stale number behind.
      s->fds.insert(fd);
    }
    try {
      // Detached, since nobody joins it; the destructor follows these threads through the `live`
      // count instead.
      std::thread([fd, s] {
        pthread_setname_np(pthread_self(), "qv-control-conn");
        serve_connection(fd, s);
      }).detach();
    } catch (const std::system_error&) {
      // No thread took over the socket, so everything done since the accept is undone here.
      std::lock_guard lock(s->conn_mu);
      s->fds.erase(fd);
      ::close(fd);
      s->live.fetch_sub(1);
      s->conn_cv.notify_all();
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::bind(uint16_t port, const Getenv& env,
                                                                             ServerOptions options) {
  auto folder = token_folder(env);
  if (!folder) return std::unexpected("no folder for the control token (no XDG_RUNTIME_DIR nor home folder)");
  return bind_in(port, *folder, std::move(options));
}

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::bind_in(uint16_t port,
                                                                                const std::filesystem::path& folder,
                                                                                ServerOptions options) {
  // Owned from the first step on: each early return below runs the destructor, which releases just
  // what has been set up so far.
  std::unique_ptr<ControlServer> s(new ControlServer());
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) return std::unexpected(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd_, 16) != 0)
    return std::unexpected(os_error(errno));
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port, and the real number is needed for the token file's name
  // and the proofs.
  if (::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(os_error(errno));
  s->port_ = ntohs(addr.sin_port);

  auto shared = std::make_shared<Shared>();
  shared->port = s->port_;
  shared->options = std::move(options);
  auto token = random_nonce();
  if (!token) return std::unexpected("no random bytes: " + token.error());
  shared->token = *token;
  wipe(*token);
  if (auto f = prepare_token_folder(folder); !f) return std::unexpected(f.error());
  auto path = write_token(folder, s->port_, shared->token);
  if (!path) return std::unexpected(path.error());
  // Recorded as soon as the file exists, so that a later failure removes it again.
  s->token_file_ = *path;
  s->shared_ = shared;

  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error(errno));  // the file goes with s
  try {
    // The thread gets copies of the descriptors and its own share of the state, never a pointer to
    // the server.
    s->listener_ = std::thread([lfd = s->listen_fd_, wfd = s->wake_[0], shared] {
      pthread_setname_np(pthread_self(), "qv-control");
      listen_loop(lfd, wfd, shared);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return s;
}

ControlServer::~ControlServer() {
  if (listener_.joinable()) {
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
    // The listener ends first, so no connection can join the set while it is being shut down; its
    // descriptors are closed only after it has stopped using them.
    listener_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  if (shared_) {
    std::deque<Request> dropped;
    {
      std::lock_guard lock(shared_->queue_mu);
      shared_->closed = true;
      dropped.swap(shared_->queue);
    }
    // Destroying the requests outside queue_mu marks each reply as gone and wakes its connection,
    // which then ends without an answer.
    dropped.clear();
    active_.reset();
    {
      // Waits for a waker call in progress, so none runs after this block.
      std::lock_guard lock(shared_->waker_mu);
      shared_->waker = nullptr;
    }
    // Wakes the reads of the connections so that their threads end.
    std::unique_lock lock(shared_->conn_mu);
    // shutdown rather than close, because each descriptor still belongs to its connection thread.
    for (int fd : shared_->fds) ::shutdown(fd, SHUT_RDWR);
    // The wait releases conn_mu so that the threads can sign off, and stops after two seconds so
    // that a stuck one cannot block the exit.
    shared_->conn_cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->live.load() == 0; });
  }
  if (!token_file_.empty()) {
    std::error_code ec;
    // The error code form keeps a file that is already gone, or cannot be removed, from throwing
    // out of the destructor.
    std::filesystem::remove(token_file_, ec);
  }
}

std::string ControlServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void ControlServer::set_waker(std::function<void()> waker) {
  std::lock_guard lock(shared_->waker_mu);
  shared_->waker = std::move(waker);
}

int ControlServer::live_connections() const { return shared_->live.load(); }

bool ControlServer::pump(Dispatcher& dispatcher) {
  for (;;) {
    if (active_) {
      std::optional<Result> r;
      try {
        r = active_->op->poll();
      } catch (const std::exception& e) {
        // An exception becomes the answer, so the operation is dropped below and its client is not
        // left waiting.
        r = std::unexpected(RpcError::host(std::string("internal error: ") + e.what()));
      }
      // One poll per frame: the queue stays untouched until this operation has its answer, which
      // keeps requests in order.
      if (!r) return true;
      active_->reply.send(std::move(*r));
      active_.reset();
    }
    std::optional<Request> next;
    {
      std::lock_guard lock(shared_->queue_mu);
      if (shared_->queue.empty()) return false;
      // Taken out under the lock but run without it, so connections can go on queueing while a
      // command works.
      next.emplace(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
    }
    Outcome o;
    try {
      o = dispatcher.handle(next->method, next->params);
    } catch (const std::exception& e) {
      o = RpcError::host(std::string("internal error: ") + e.what());
    }
    if (auto* l = std::get_if<Later>(&o)) {
      // The reply moves along with the operation, and the loop polls it for the first time in this
      // same call.
      active_ = std::make_unique<Active>(Active{std::move(next->reply), std::move(*l)});
    } else if (auto* v = std::get_if<Value>(&o)) {
      next->reply.send(std::move(*v));
    } else {
      next->reply.send(std::unexpected(std::move(std::get<RpcError>(o))));
    }
  }
}

}  // namespace qv_control
