/*
 * Turns lines of an input stream into JSON-RPC requests and writes the replies. A reader thread
 * fetches lines ahead into a bounded queue and acts on cancellations itself, so one can reach a
 * request that is already running. The consuming side takes a line with `next`, has `classify`
 * sort it, and brackets the work on a request with `begin` and `end`. Both threads meet in
 * `ReadAhead::Shared`, whose mutex guards the queue, the counters and the request in flight.
 * `begin` relies on the line number that the last `next` stored, so it has to run before another
 * line is taken.
 */
#include "qv_mcp/server.hpp"

#include <pthread.h>

#include <chrono>
#include <iostream>

#include "qv_base/text.hpp"

namespace qv_mcp {
namespace {

constexpr std::string_view kInstructions =
    "Quorvex is a digital dentistry application (clear aligner planning). Every action is a command with an id and "
    "JSON parameters: list_commands shows the ids, describe_command gives the parameter schema and the docs, execute "
    "runs one (batch runs several in order). Typical flow: new_project or open (.qvprj) -> import_scan (STL/OBJ/PLY, "
    "one path or several paths, role auto/upper/lower/bite) -> execute module commands (aligners.*) -> inspect to "
    "read the case back (scans, meshes, module state, steps; pass a path such as `scans.0` or `modules.aligners` for "
    "details) -> save. Changes to the case are undoable (undo, redo). Coordinates are millimetres.";

// JSON white space plus the vertical tab and form feed of a hand-typed
// line: the framing trims what JSON itself would skip.
using qv_base::trim_ascii;

}  // namespace

Value error_value(Value id, const RpcError& e) {
  return Value{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", Value{{"code", e.code}, {"message", e.message}}}};
}

std::string error_response(Value id, const RpcError& e) { return detail::reply_text(error_value(std::move(id), e)); }

Value success_value(Value id, Value result) {
  return Value{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

Value server_description() {
  return Value{{"protocolVersion", kProtocolVersion},
               {"capabilities", Value{{"tools", Value{{"listChanged", false}}}}},
               {"serverInfo", Value{{"name", "quorvex"}, {"title", "Quorvex"}, {"version", kServerVersion}}},
               {"instructions", kInstructions}};
}

namespace detail {

// Has three outcomes: `request` set, `reply` set with an error to send back, or neither, when the
// line needs no answer (blank, a notification, a response).
Classified classify(std::string_view raw) {
  Classified out;
  const std::string_view line = trim_ascii(raw);
  if (line.empty()) return out;
  auto parsed = qv_json::parse(line);
  if (!parsed) {
    out.reply = error_value(nullptr, {kParseError, "parse error: " + parsed.error().message()});
    return out;
  }
  Value& v = *parsed;
  if (!v.is_object()) {
    out.reply = error_value(nullptr, {kInvalidRequest, "expected a JSON-RPC request object (batches are not supported)"});
    return out;
  }
  auto id = v.find("id");
  auto method = v.find("method");
  auto jsonrpc = v.find("jsonrpc");
  const bool has_id = id != v.end();
  const bool method_ok = method != v.end() && method->is_string();
  // An explicit null id passes and still makes a request; only a missing id makes a notification.
  const bool id_ok = !has_id || id->is_null() || id->is_number() || id->is_string();
  const bool version_ok = jsonrpc != v.end() && jsonrpc->is_string() && jsonrpc->get_ref<const std::string&>() == "2.0";
  if (!(version_ok && method_ok && id_ok)) {
    // A response to something is not answered, even with a bad version: an error reply to a reply
    // could set off an endless exchange.
    if (!method_ok && (v.contains("result") || v.contains("error"))) return out;
    out.reply = error_value(has_id ? *id : Value(nullptr), {kInvalidRequest, "invalid JSON-RPC 2.0 request"});
    return out;
  }
  if (!has_id) return out;
  auto params = v.find("params");
  out.request = Request{*id, method->get<std::string>(), params == v.end() ? Value(nullptr) : std::move(*params)};
  return out;
}

std::expected<std::pair<std::string, Value>, RpcError> tool_call(const Value& params) {
  const Value* name = nullptr;
  if (params.is_object()) {
    auto it = params.find("name");
    if (it != params.end() && it->is_string()) name = &*it;
  }
  if (!name) return std::unexpected(RpcError{kInvalidParams, "missing tool name"});
  Value args = Value::object();
  // `params` is an object from here on, since a name was found in it. Missing or null arguments
  // both become an empty object.
  auto it = params.find("arguments");
  if (it != params.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(RpcError{kInvalidParams, "arguments must be an object"});
    args = *it;
  }
  return std::pair<std::string, Value>(name->get<std::string>(), std::move(args));
}

// Text that cannot be written as it stands goes out with its strings converted by `utf8_lossy`, so
// the caller still gets a reply.
std::string reply_text(const Value& reply) {
  if (auto t = qv_json::to_text(reply)) return std::move(*t);
  return qv_json::dump(utf8_lossy(reply));
}

// Takes bytes up to a newline, which is consumed but not stored. With `max` 4, "abcd" is a line
// and "abcde" is too long. A last line without a newline still counts as a line; kEnd comes only
// when no byte was read at all.
LineRead read_line(std::istream& in, std::string& line, size_t max) {
  line.clear();
  // The `true` keeps the sentry from skipping leading white space, which would swallow blank
  // lines.
  std::istream::sentry ok(in, true);
  if (!ok) return LineRead::kEnd;
  auto* buf = in.rdbuf();
  bool any = false;
  bool too_long = false;
  while (true) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    // The rest of an overlong line is read and thrown away, so that the next call starts at a true
    // line start.
    if (too_long) continue;
    if (line.size() >= max) {
      too_long = true;
      // Swapping with a temporary gives the memory back, which `clear` need not do.
      std::string().swap(line);
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!any) {
    in.setstate(std::ios::failbit);
    return LineRead::kEnd;
  }
  return too_long ? LineRead::kTooLong : LineRead::kLine;
}

Value too_long_reply(size_t max) {
  return error_value(nullptr, {kInvalidRequest, "input line longer than " + std::to_string(max) + " bytes"});
}

bool write_reply(std::ostream& out, const Value& reply) {
  std::string text = reply_text(reply);
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

// Returns the id to cancel, or nothing when the line should take the normal way through the queue.
std::optional<Value> cancelled_request(std::string_view raw) {
  // Only a short line naming the method is parsed here, on the reader.
  constexpr std::string_view kMethod = "notifications/cancelled";
  constexpr size_t kMaxNotification = 64 * 1024;
  // The search is only a cheap filter: the name may also stand inside some argument, so the parsed
  // method is compared again below.
  if (raw.size() > kMaxNotification || raw.find(kMethod) == std::string_view::npos) return std::nullopt;
  auto v = qv_json::parse(trim_ascii(raw));
  // With an id it is a request and is owed a reply, so it is left for the queue.
  if (!v || !v->is_object() || v->contains("id")) return std::nullopt;
  auto method = v->find("method");
  auto version = v->find("jsonrpc");
  auto params = v->find("params");
  if (method == v->end() || !method->is_string() || method->get_ref<const std::string&>() != kMethod) return std::nullopt;
  if (version == v->end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return std::nullopt;
  if (params == v->end() || !params->is_object()) return std::nullopt;
  auto id = params->find("requestId");
  if (id == params->end() || !(id->is_number() || id->is_string())) return std::nullopt;
  return *id;
}

// More cancellations of waiting requests than lines can wait are dropped.
constexpr size_t kMaxEarly = 4 * kReadAheadLines;

// Held by shared pointer from both the `ReadAhead` and its thread, so a detached reader still has
// valid state after the owner is gone.
struct ReadAhead::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> queue;
  size_t bytes = 0;
  bool ended = false;  // the reader has stopped; `read_failed` tells how
  bool read_failed = false;
  bool stop = false;  // the loop is done
  uint64_t lines = 0;      // lines read so far
  uint64_t current = 0;    // the number of the line the loop took last
  std::optional<Value> in_flight;
  bool in_flight_cancelled = false;
  // Cancellations of requests that may still wait, with the number of lines
  // read before each: it names a request read before it.
  struct Early {
    Value id;
    uint64_t after = 0;
  };
  std::vector<Early> early;
  std::shared_ptr<Interrupts> interrupts;

  // Under the lock.
  void input_ended() {
    // Raised only once the queue is drained too, as waiting lines are still to be handled. Both
    // the reader's end and `next` call this, since either may come last.
    if (ended && queue.empty()) interrupts->input_ended.store(true);
  }
  // An id that is not in flight is remembered for `begin`, because its request may still wait in
  // the queue.
  void cancel(const Value& id) {
    if (in_flight && *in_flight == id) {
      in_flight_cancelled = true;
      interrupts->cancelled.store(true);
    } else if (early.size() < kMaxEarly) {
      early.push_back({id, lines});
    }
  }
};

namespace {

void read_ahead(std::istream* in, size_t max_line, std::shared_ptr<ReadAhead::Shared> s) {
  ::pthread_setname_np(::pthread_self(), "qv-mcp-input");
  // At least 1, because with a budget of 0 the wait below would never let a line through.
  const size_t budget = std::max<size_t>(max_line, 1);
  while (true) {
    {
      std::unique_lock lock(s->m);
      // The size is checked before the read, so the queue can pass the budget by one line: with a
      // budget of 100 and 99 bytes waiting, another 100-byte line still gets in.
      s->cv.wait(lock, [&] { return s->stop || (s->queue.size() < kReadAheadLines && s->bytes < budget); });
      if (s->stop) break;
    }
    ReadAhead::Item item;
    // Read without the lock, so a blocked read does not hold up `next`, `begin` or `end`.
    item.read = read_line(*in, item.line, max_line);
    if (item.read == LineRead::kEnd) {
      std::lock_guard lock(s->m);
      // Tells a broken stream from a plain end of input.
      s->read_failed = in->bad();
      break;
    }
    if (item.read == LineRead::kLine) {
      if (!item.line.empty() && item.line.back() == '\r') item.line.pop_back();
      item.not_utf8 = !qv_json::valid_utf8(item.line);
      if (!item.not_utf8) {
        if (auto id = cancelled_request(item.line)) {
          std::lock_guard lock(s->m);
          // The line is neither queued nor counted, so `lines` still numbers the last queued line
          // read before it.
          s->cancel(*id);
          continue;  // a notification: no reply
        }
      }
    }
    // A line that is not UTF-8 is still queued, but it is the last one: reading stops after it.
    const bool last = item.not_utf8;
    {
      std::lock_guard lock(s->m);
      item.number = ++s->lines;
      // The size has to be added before the move on the next line empties the string.
      s->bytes += item.line.size();
      s->queue.push_back(std::move(item));
    }
    s->cv.notify_all();
    if (last) break;
  }
  {
    std::lock_guard lock(s->m);
    s->ended = true;
    s->input_ended();
  }
  s->cv.notify_all();
}

}  // namespace

// `in` is used by address from the thread, so it has to live as long as the reader runs.
ReadAhead::ReadAhead(std::istream& in, size_t max_line, std::shared_ptr<Interrupts> interrupts)
    : shared_(std::make_shared<Shared>()) {
  shared_->interrupts = std::move(interrupts);
  try {
    thread_ = std::thread(read_ahead, &in, max_line, shared_);
  } catch (const std::system_error&) {
    // No reader: the loop ends as if the input failed.
    std::lock_guard lock(shared_->m);
    shared_->ended = true;
    shared_->read_failed = true;
  }
}

// Asks the reader to stop and gives it one second to say that it has ended; the wait frees the
// lock so that it can.
ReadAhead::~ReadAhead() {
  bool ended = false;
  {
    std::unique_lock lock(shared_->m);
    shared_->stop = true;
    shared_->cv.notify_all();
    ended = shared_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->ended; });
  }
  if (!thread_.joinable()) return;
  // A reader still in a read waits for input that may never come; only the
  // process's own standard input outlives it, and other streams never block.
  if (ended) thread_.join();
  else thread_.detach();
}

// Blocks until a line waits or the reader has ended. Lines queued before the end are still handed
// out first; after them each call returns kEnd.
ReadAhead::Item ReadAhead::next() {
  std::unique_lock lock(shared_->m);
  shared_->cv.wait(lock, [&] { return !shared_->queue.empty() || shared_->ended; });
  Item item;
  if (!shared_->queue.empty()) {
    item = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    shared_->bytes -= item.line.size();
    shared_->current = item.number;
  } else {
    item.read = LineRead::kEnd;
    item.read_failed = shared_->read_failed;
  }
  shared_->input_ended();
  lock.unlock();
  // Room in the queue may be what the reader is waiting for.
  shared_->cv.notify_all();
  return item;
}

// Returns false when the request was cancelled while it waited; nothing is then marked as in
// flight.
bool ReadAhead::begin(const Value& id) {
  std::lock_guard lock(shared_->m);
  // Cancellations read before this request cannot be of it or of any later one.
  auto& e = shared_->early;
  std::erase_if(e, [&](const Shared::Early& c) { return c.after < shared_->current; });
  if (auto it = std::find_if(e.begin(), e.end(), [&](const Shared::Early& c) { return c.id == id; }); it != e.end()) {
    e.erase(it);
    return false;
  }
  shared_->in_flight = id;
  shared_->in_flight_cancelled = false;
  // Cleared under the same lock that sets `in_flight`, so an old cancellation cannot stop this
  // request and a new one cannot be lost in between.
  shared_->interrupts->cancelled.store(false);
  return true;
}

// Tells whether a cancellation arrived since `begin`. With `in_flight` reset, a later one no
// longer raises the flag.
bool ReadAhead::end() {
  std::lock_guard lock(shared_->m);
  const bool cancelled = shared_->in_flight.has_value() && shared_->in_flight_cancelled;
  shared_->in_flight.reset();
  shared_->in_flight_cancelled = false;
  return cancelled;
}

}  // namespace detail
}  // namespace qv_mcp
