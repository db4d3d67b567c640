/*
 * Collects diagnostic events while the user's consent is on, cleans them, queues them and sends
 * them in batches. The record calls all end in record_with, which filters and sanitizes an event
 * and pushes it to the queue; flush later takes batches from there, wraps them with body and posts
 * them. A detached worker thread decides when to flush, from new events, explicit requests and
 * earlier failures. All handles share one Inner, whose mutexes each guard one part of the state.
 * Turning consent off empties the queue and forgets the install ID.
 */
#include "qv_diagnostics/service/service.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv_base/file.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/queue/queue.hpp"
#include "qv_diagnostics/system/system.hpp"
#include "qv_json/uuid.hpp"

namespace qv_diagnostics {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Trailing slashes go first so that the join has exactly one slash.
std::string endpoint(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/api/v1/diagnostics/reports";
}

// Allows https to any non-empty host, and plain http only to the loopback names listed below. Text
// without a scheme is rejected, since flags of 0 tell libcurl not to guess one.
bool endpoint_allowed(std::string_view address) {
  while (!address.empty() && (address.front() == ' ' || (address.front() >= '\t' && address.front() <= '\r')))
    address.remove_prefix(1);
  while (!address.empty() && (address.back() == ' ' || (address.back() >= '\t' && address.back() <= '\r')))
    address.remove_suffix(1);
  CURLU* u = curl_url();
  if (!u) return false;
  const std::string text(address);
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s(scheme), h(host);
      for (auto* t : {&s, &h})
        for (char& c : *t)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (s == "https")
        ok = !h.empty();
      else if (s == "http")
        ok = h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
    }
    // Both strings belong to the caller. curl_free accepts null, so this also covers a failed get.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// Formats in UTC, hence the fixed Z, and drops fractions of a second: the epoch gives
// 1970-01-01T00:00:00Z. gmtime_r fills a local struct, so threads do not share a buffer.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {
// A wall clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
uint64_t unix_of(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}
}  // namespace

uint64_t now_unix() { return unix_of(std::chrono::system_clock::now()); }
std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace qv_diagnostics

namespace qv_diagnostics::service {
namespace {

// Intervals use the steady clock, which does not jump when the system time is changed; the wall
// clock is for timestamps. wait_for may return early, so the caller has to recheck its condition.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d) override {
    cv.wait_for(lock, d);
  }
};

std::string trimmed(std::string_view s) { return std::string(sanitize::trim(s)); }

std::string fresh_uuid() { return qv_json::Uuid::new_v4().to_string(); }

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  static const std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}

Config Config::standard(const settings::Paths& paths, std::string_view issuer) {
  // The qualified name is needed because the config's own endpoint member would hide the function
  // here.
  Config c{paths.diagnostics(), paths.logs(), qv_diagnostics::endpoint(issuer), event::AppInfo::current(),
           event::Platform::current(), sanitize::Sanitizer::current()};
  return c;
}

// Carries the counts only; error and retry_after are left out.
qv_json::Value Flush::to_json() const {
  return qv_json::Value{
      {"accepted", accepted}, {"dropped", dropped}, {"duplicates", duplicates}, {"remaining", remaining}, {"sent", sent}};
}

// A missing, blank, non-numeric or overflowing file gives nullopt, so callers treat a damaged file
// like an absent one and write a new start time.
std::optional<uint64_t> read_since(const fs::path& dir) {
  std::ifstream in(dir / "crash-since", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = trimmed(ss.str());
  std::string_view v = text;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Guards n * 10 + d. With n = 1844674407370955161, a digit of 5 gives exactly the 64-bit
    // maximum and passes, while 6 is rejected.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Best effort: a failed write is ignored and the caller carries on.
void write_since(const fs::path& dir, uint64_t secs) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  (void)qv_base::replace_file(dir / "crash-since", std::to_string(secs), 0666, ".");
}

// Writes the high half of each byte first, in lower case, so 0xAF becomes "af". parse_hex32 reads
// the result back.
std::string hex32(const sanitize::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Takes exactly 64 hex digits of either case after trimming; otherwise nullopt. The pair "af"
// gives 10 * 16 + 15 = 175.
std::optional<sanitize::Digest> parse_hex32(std::string_view line) {
  const std::string t = trimmed(line);
  if (t.size() != 64) return std::nullopt;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  sanitize::Digest d{};
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nib(t[2 * i]), lo = nib(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return d;
}

// The latest error or warning that passed the limits in record_with. Code and message are the text
// as passed in, before cleaning, because the next event is compared in that form.
struct Last {
  event::Kind kind;
  event::Source source;
  std::string code, message;
  std::chrono::steady_clock::time_point at;
};

// Guarded by Inner::shared_mu.
struct Shared {
  event::Platform platform;
  std::optional<uint64_t> startup_ms;
  std::string endpoint;
  event::AppInfo app;
  sanitize::Sanitizer sanitizer;
  // Empty while consent is off; body then refuses to build a report.
  std::optional<std::string> install_id;
  std::optional<Last> last;
  // Errors and warnings counted towards kMaxPerRun. Other kinds are not counted, and turning
  // consent off and on does not reset it.
  uint64_t count = 0;
  bool session_sent = false;
};

// The worker's timetable, guarded by Inner::worker_mu.
struct Worker {
  std::chrono::seconds backoff = 60s;
  std::chrono::steady_clock::time_point next_send;
  // first_new and last_new mark the events recorded since the last send round; retry_at is the
  // earliest time for another try after a failure.
  std::optional<std::chrono::steady_clock::time_point> first_new, last_new, retry_at;
  bool started = false;
  // Starts true so that events left in the queue by an earlier run go out without waiting for the
  // regular interval.
  bool soon = true;
};

// State shared by the handles and the worker thread. flush takes shared_mu while it holds
// send_lock, so the two must not be taken in the opposite order.
struct Inner {
  Inner(queue::Queue q, Config& c, Shared s)
      : queue(std::move(q)), dir(c.dir), logs(c.logs), clock(c.clock), client(c.client), shared(std::move(s)) {}

  queue::Queue queue;
  fs::path dir, logs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<const send::Client> client;
  // Filled by make right after construction, as is worker.next_send; startup time is measured from
  // here.
  std::chrono::steady_clock::time_point started;
  mutable std::mutex shared_mu;
  Shared shared;
  mutable std::mutex recent_mu;
  std::deque<std::string> recent;
  std::mutex worker_mu;
  Worker worker;
  std::condition_variable wake;
  std::mutex send_lock;
  std::atomic<bool> enabled{false};
};

namespace {

// Walks arrays and objects recursively and cleans each string value. Keys, numbers, booleans and
// null are copied as they are.
qv_json::Value clean_value(const sanitize::Sanitizer& s, const qv_json::Value& v) {
  if (v.is_string()) return sanitize::cut(s.clean(v.get_ref<const std::string&>()), 2000);
  if (v.is_array()) {
    qv_json::Value out = qv_json::Value::array();
    for (const auto& x : v) out.push_back(clean_value(s, x));
    return out;
  }
  if (v.is_object()) {
    qv_json::Value out = qv_json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = clean_value(s, it.value());
    return out;
  }
  return v;
}

// Joins the newest lines without a trailing newline: with 200 lines and last = 50 it starts at
// index 150.
std::string join(const std::deque<std::string>& lines, size_t last) {
  std::string out;
  const size_t from = lines.size() > last ? lines.size() - last : 0;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

void worker_loop(std::weak_ptr<Inner> weak);

}  // namespace

// Builds the shared state from config and consent; an unanswered consent counts as off. No thread
// starts here: that is left to start_worker.
Diagnostics Diagnostics::make(Config config, const settings::Consent& consent) {
  const bool on = consent.diagnostics.value_or(false);
  Shared s{config.platform, std::nullopt, config.endpoint, config.app, config.sanitizer, std::nullopt, {}, 0, false};
  if (on) {
    // A stored install ID is kept across runs; a missing or blank one is replaced.
    s.install_id = consent.install_id && !sanitize::trim(*consent.install_id).empty() ? *consent.install_id
                                                                                       : fresh_uuid();
    // Sets the start time for crash pickup when consent is on but no usable one is stored.
    if (!read_since(config.dir)) write_since(config.dir, unix_of(config.clock->wall()));
  }
  // The redact file: line 1 the salt, then one digest per line.
  std::string salt;
  std::vector<sanitize::Digest> digests;
  {
    std::ifstream in(config.dir / "redact", std::ios::binary);
    std::string line;
    if (in && std::getline(in, line) && !sanitize::trim(line).empty()) {
      salt = trimmed(line);
      while (std::getline(in, line))
        if (auto d = parse_hex32(line)) digests.push_back(*d);
    }
  }
  // Digests match only under the salt they were made with, so a new salt starts with an empty
  // list.
  if (salt.empty()) {
    salt = fresh_uuid();
    digests.clear();
  }
  s.sanitizer.remember(salt, digests);
  queue::Queue q(config.dir / "queue", kMaxEntries, kMaxBytes);
  auto inner = std::make_shared<Inner>(std::move(q), config, std::move(s));
  inner->enabled = on;
  inner->started = inner->clock->now();
  inner->worker.next_send = inner->started + 600s;
  return Diagnostics(std::move(inner));
}

bool Diagnostics::enabled() const { return inner_->enabled.load(); }

std::optional<std::string> Diagnostics::install_id() const {
  std::lock_guard g(inner_->shared_mu);
  return inner_->shared.install_id;
}

std::string Diagnostics::endpoint() const {
  std::lock_guard g(inner_->shared_mu);
  return inner_->shared.endpoint;
}

void Diagnostics::set_gpu(std::optional<event::Gpu> gpu) {
  std::lock_guard g(inner_->shared_mu);
  inner_->shared.platform.gpu = std::move(gpu);
}

// Turning on gives a new install ID and moves the crash start time to now; if already on, nothing
// changes. Returns the current ID, or nullopt when off.
std::optional<std::string> Diagnostics::set_enabled(bool on) {
  Inner& in = *inner_;
  if (on) {
    if (!in.enabled.load()) {
      {
        std::lock_guard g(in.shared_mu);
        in.shared.install_id = fresh_uuid();
      }
      write_since(in.dir, unix_of(in.clock->wall()));
      in.enabled = true;
      // Must come after enabled is set, since record_session returns at once when it is off.
      record_session();
    }
  } else {
    // Lowered before the clean-up so that record calls starting from now on return before they
    // reach the queue.
    in.enabled = false;
    {
      std::lock_guard g(in.shared_mu);
      in.shared.install_id.reset();
      in.shared.last.reset();
    }
    in.queue.clear();
    std::lock_guard g(in.recent_mu);
    in.recent.clear();
  }
  return install_id();
}

bool Diagnostics::record(event::NewEvent e) { return record_with(std::move(e), true); }

// Passes wait = false, so recent_mu and shared_mu are only tried: the crashing thread may already
// hold one of them, and waiting would hang it. The worker is not notified either.
bool Diagnostics::record_crash(const crash::Crash& c) { return record_with(c.event(false), false); }

// Returns true only when the queue took the event. Without wait, a busy recent_mu costs just the
// log tail, but a busy shared_mu drops the event.
bool Diagnostics::record_with(event::NewEvent e, bool wait) {
  Inner& in = *inner_;
  if (!in.enabled.load()) return false;
  if (!e.log_tail && (e.kind == event::Kind::Crash || e.kind == event::Kind::Error)) {
    std::unique_lock g(in.recent_mu, std::defer_lock);
    if (wait)
      g.lock();
    else
      (void)g.try_lock();
    if (g.owns_lock()) e.log_tail = join(in.recent, 50);
  }
  event::Event stored;
  {
    std::unique_lock g(in.shared_mu, std::defer_lock);
    if (wait)
      g.lock();
    else if (!g.try_lock())
      return false;
    Shared& s = in.shared;
    if (e.kind == event::Kind::Error || e.kind == event::Kind::Warning) {
      const auto now = in.clock->now();
      // Compares with the latest counted event only, and a dropped repeat does not refresh its
      // time. The same error every 10 s is therefore let through at 0 s, 60 s and 120 s.
      if (s.last && s.last->kind == e.kind && s.last->source == e.source && s.last->code == e.code &&
          s.last->message == e.message && now - s.last->at < 60s)
        return false;
      if (s.count >= kMaxPerRun) return false;
      s.last = Last{e.kind, e.source, e.code, e.message, now};
      ++s.count;
    }
    const auto& san = s.sanitizer;
    stored.id = fresh_uuid();
    stored.at = rfc3339(in.clock->wall());
    stored.kind = e.kind;
    stored.source = e.source;
    stored.code = sanitize::clean_code(e.code);
    // Cleaning comes before cutting here and below, so the sanitizer sees whole text rather than a
    // piece broken off at the limit.
    stored.message = sanitize::cut(san.clean(e.message), 2000);
    if (e.command) stored.command = sanitize::cut(san.clean(*e.command), 200);
    if (e.module) stored.module = sanitize::cut(san.clean(*e.module), 64);
    if (e.backtrace) stored.backtrace = sanitize::cut(san.clean(*e.backtrace), 65536);
    if (e.log_tail && !sanitize::trim(*e.log_tail).empty())
      stored.log_tail = sanitize::cut_front(san.clean(*e.log_tail), 65536);
    if (e.context) {
      qv_json::Value c = clean_value(san, *e.context);
      // An oversized context is left out whole, because JSON cut in the middle would no longer
      // parse.
      if (qv_json::dump(c).size() <= 4096) stored.context = std::move(c);
    }
  }
  // Pushed after shared_mu is released, so queue work does not hold up other users of that state.
  if (!in.queue.push(stored)) return false;
  if (wait) {
    {
      std::lock_guard g(in.worker_mu);
      const auto now = in.clock->now();
      // first_new stays at the oldest unsent event while last_new moves with each one; worker_loop
      // derives its due time from both.
      if (!in.worker.first_new) in.worker.first_new = now;
      in.worker.last_new = now;
    }
    in.wake.notify_all();
  }
  return true;
}

// Drops the line when the lock is busy, so logging does not wait here. Lines are kept as given, up
// to 200 of them, and are cleaned only when record_with puts them into an event.
void Diagnostics::push_log_line(std::string_view line) {
  std::unique_lock g(inner_->recent_mu, std::try_to_lock);
  if (!g.owns_lock()) return;
  inner_->recent.push_back(sanitize::cut(line, 1000));
  while (inner_->recent.size() > 200) inner_->recent.pop_front();
}

std::vector<std::string> Diagnostics::recent_lines() const {
  std::lock_guard g(inner_->recent_mu);
  return {inner_->recent.begin(), inner_->recent.end()};
}

// Only the first call sets the startup time. The lock ends before record_session, which takes the
// same non-recursive mutex.
void Diagnostics::launched() {
  {
    std::lock_guard g(inner_->shared_mu);
    if (!inner_->shared.startup_ms) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(inner_->clock->now() - inner_->started);
      inner_->shared.startup_ms = ms.count() > 0 ? static_cast<uint64_t>(ms.count()) : 0;
    }
  }
  record_session();
}

void Diagnostics::record_session() {
  if (!enabled()) return;
  uint64_t ms = 0;
  {
    std::lock_guard g(inner_->shared_mu);
    if (!inner_->shared.startup_ms || inner_->shared.session_sent) return;
    // Marked under the lock before recording, so two simultaneous callers produce one session
    // event.
    inner_->shared.session_sent = true;
    ms = *inner_->shared.startup_ms;
  }
  record_with(event::NewEvent::make(event::Kind::Session, event::Source::App, "start", "Quorvex started")
                  .with_context(qv_json::Value{{"startup_ms", ms}}),
              true);
}

// Queues crash reports found in the log directory and returns how many were queued. Files that
// cannot be read or parsed are skipped.
size_t Diagnostics::pick_up_crashes() {
  Inner& in = *inner_;
  if (!enabled()) return 0;
  auto since = read_since(in.dir);
  if (!since) {
    since = unix_of(in.clock->wall());
    write_since(in.dir, *since);
  }
  const auto files = crash::unreported(in.logs, *since);
  if (files.empty()) return 0;
  std::string tail;
  {
    const auto lines = logs::last_lines(in.logs, 200);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) tail += '\n';
      tail += lines[i];
    }
  }
  size_t n = 0;
  for (const auto& f : files) {
    std::ifstream file(f, std::ios::binary);
    if (!file) continue;
    std::ostringstream ss;
    ss << file.rdbuf();
    if (file.bad()) continue;
    auto c = crash::Crash::parse(ss.str());
    if (!c) continue;
    auto e = c->event(true);
    // Set even when empty; otherwise record_with could attach this run's recent lines to the
    // report.
    e.log_tail = tail;
    // Renamed only once queued, so a report that was not taken keeps its name for a later call.
    if (record_with(std::move(e), true)) {
      std::error_code ec;
      fs::rename(f, crash::reported_name(f), ec);
      ++n;
    }
  }
  return n;
}

// Adds text to what the sanitizer removes and, with consent, appends its salted digest to the
// redact file. The text itself is not written; make loads the digests on the next start.
void Diagnostics::redact(std::string_view text) {
  std::string salt;
  {
    std::lock_guard g(inner_->shared_mu);
    if (!inner_->shared.sanitizer.redact(text)) return;
    salt = inner_->shared.sanitizer.salt();
  }
  // Without consent nothing is written; the text is scrubbed in this run.
  if (!enabled()) return;
  const auto digest = sanitize::Sanitizer::digest(salt, text);
  const fs::path file = inner_->dir / "redact";
  std::error_code ec;
  // Checked before opening, because append mode creates the file. The salt must be its first line
  // and is written just once.
  const bool existed = fs::exists(file, ec);
  fs::create_directories(inner_->dir, ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return;
  if (!existed) out << salt << '\n';
  out << hex32(digest) << '\n';
}

size_t Diagnostics::pending() const { return inner_->queue.len(); }

// Passes the largest limits so that the batch covers the whole queue; nothing is removed.
std::vector<event::Event> Diagnostics::queued() const {
  std::vector<event::Event> out;
  for (auto& [p, e] : inner_->queue.batch(SIZE_MAX, UINT64_MAX)) out.push_back(std::move(e));
  return out;
}

// Returns nullopt without an install ID, which stops flush if consent is withdrawn between
// batches. The locale is read anew for each report.
std::optional<std::string> Diagnostics::body(std::vector<event::Event> events) const {
  std::lock_guard g(inner_->shared_mu);
  const Shared& s = inner_->shared;
  if (!s.install_id) return std::nullopt;
  event::ReportBody b{1, *s.install_id, rfc3339(inner_->clock->wall()), s.app, s.platform, std::move(events)};
  b.system.locale = event::current_locale();
  auto text = qv_json::to_text(b);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Builds the report with the same batch limits and the same body call as flush, but removes
// nothing. The report is null when consent is off or the queue is empty.
qv_json::Value Diagnostics::preview() const {
  qv_json::Value report(nullptr);
  if (enabled()) {
    auto batch = inner_->queue.batch(kBatchEvents, kBatchBytes);
    if (!batch.empty()) {
      std::vector<event::Event> events;
      for (auto& [p, e] : batch) events.push_back(std::move(e));
      if (auto b = body(std::move(events)))
        if (auto v = qv_json::parse(*b)) report = std::move(*v);
    }
  }
  return qv_json::Value{{"enabled", enabled()}, {"pending", pending()}, {"report", std::move(report)}};
}

// Sends up to kFlushBatches batches. An unexpected result means nothing was tried; a failed send
// comes back inside Flush, so the counts of earlier batches survive.
std::expected<Flush, std::string> Diagnostics::flush() {
  Inner& in = *inner_;
  // Keeps the worker and direct callers from posting the same batch twice.
  std::lock_guard send(in.send_lock);
  if (!enabled()) return std::unexpected(std::string("diagnostics are off: nothing is collected or sent"));
  const std::string address = endpoint();
  if (!endpoint_allowed(address))
    return std::unexpected("the diagnostics address " + address +
                           " is not https (http only on this computer): nothing is sent");
  Flush f;
  for (int round = 0; round < kFlushBatches; ++round) {
    auto batch = in.queue.batch(kBatchEvents, kBatchBytes);
    if (batch.empty()) break;
    std::vector<fs::path> paths;
    std::vector<event::Event> events;
    for (auto& [p, e] : batch) {
      paths.push_back(p);
      events.push_back(std::move(e));
    }
    auto b = body(std::move(events));
    if (!b) break;
    const auto outcome = in.client->post(address, *b);
    if (const auto* a = std::get_if<send::Accepted>(&outcome)) {
      // Events leave the queue only after the server has answered, so a run that ends during the
      // request can send them again.
      in.queue.remove(paths);
      f.sent += paths.size();
      f.accepted += a->accepted;
      f.duplicates += a->duplicates;
    } else if (const auto* r = std::get_if<send::Refused>(&outcome)) {
      layer::log(spdlog::level::warn, "qv_diagnostics::send",
                 "diagnostics: the server refused " + std::to_string(paths.size()) + " events (HTTP " +
                     std::to_string(r->status) + "); they are dropped");
      // A refused batch is removed too; if kept, it would be offered and refused again.
      in.queue.remove(paths);
      f.dropped += paths.size();
    } else {
      const auto& failed = std::get<send::Failed>(outcome);
      layer::log(spdlog::level::info, "qv_diagnostics::send", "diagnostics not sent now (" + failed.message + "), later");
      f.error = failed.message;
      f.retry_after = failed.retry_after;
      break;
    }
    // Consent may have been turned off during the request.
    if (!enabled()) break;
  }
  f.remaining = in.queue.len();
  return f;
}

// Asks for a send without the usual delay. A pending retry_at still holds it back.
void Diagnostics::send_soon() {
  {
    std::lock_guard g(inner_->worker_mu);
    inner_->worker.soon = true;
  }
  inner_->wake.notify_all();
}

void Diagnostics::start_worker() {
  {
    std::lock_guard g(inner_->worker_mu);
    // Keeps to one worker per Inner, however many handles call this.
    if (inner_->worker.started) return;
    inner_->worker.started = true;
  }
  try {
    // The thread gets a weak pointer so that, between rounds, it does not by itself keep Inner
    // alive.
    std::thread t(worker_loop, std::weak_ptr<Inner>(inner_));
    pthread_setname_np(t.native_handle(), "qv-diagnostics");
    t.detach();
  } catch (...) {
    // Thread creation can throw; clearing the flag lets a later call try again.
    std::lock_guard g(inner_->worker_mu);
    inner_->worker.started = false;
  }
}

namespace {

// Each round waits under worker_mu until a send is due, flushes without that lock, then sets the
// next retry time.
void worker_loop(std::weak_ptr<Inner> weak) {
  while (true) {
    std::shared_ptr<Inner> strong = weak.lock();
    if (!strong) return;
    Inner& in = *strong;
    {
      std::unique_lock g(in.worker_mu);
      while (true) {
        // A count of 1 means that only this thread still holds Inner, so it ends.
        if (strong.use_count() <= 1) return;
        const auto now = in.clock->now();
        Worker& w = in.worker;
        auto due = w.next_send;
        // Sends 5 s after the latest event but at most 60 s after the first. One event at 0 s is
        // due at 5 s; with events every 4 s the first bound decides, at 60 s.
        if (w.first_new && w.last_new) due = std::min({w.next_send, *w.last_new + 5s, *w.first_new + 60s});
        if (w.soon) due = now;
        // Applied last, so a retry time delays even an explicit request.
        if (w.retry_at && *w.retry_at > due) due = *w.retry_at;
        const bool on = in.enabled.load();
        if (on && now >= due) break;
        if (on) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
          // Waits at most 30 s at a time, so the checks above run again even without a
          // notification.
          in.clock->wait_for(in.wake, g, std::min<std::chrono::milliseconds>(left, 30s));
        } else {
          w.soon = false;
          in.clock->wait_for(in.wake, g, 30s);
        }
      }
      Worker& w = in.worker;
      w.soon = false;
      // Cleared before the flush, not after, so an event recorded while sending sets fresh marks
      // and is not forgotten.
      w.first_new.reset();
      w.last_new.reset();
      w.next_send = in.clock->now() + 600s;
    }
    Diagnostics handle(strong);
    std::optional<std::expected<Flush, std::string>> result;
    if (!in.queue.is_empty()) result = handle.flush();
    handle = Diagnostics(nullptr);
    {
      std::lock_guard g(in.worker_mu);
      Worker& w = in.worker;
      const auto now = in.clock->now();
      // Only a failed send counts here. An empty queue, or a flush that declined to start, resets
      // the backoff below.
      if (result && *result && (*result)->error) {
        auto wait = w.backoff;
        // The server's wait replaces the backoff for this round, capped at 6 hours.
        if ((*result)->retry_after) wait = std::min<std::chrono::seconds>(*(*result)->retry_after, 21600s);
        w.retry_at = now + wait;
        // Without a server wait, successive failures wait 60, 120, 240, 480, 960, 1920 and then
        // 3600 s.
        w.backoff = std::min<std::chrono::seconds>(w.backoff * 2, 3600s);
        // Sets the marks again so that the retry is not left to the 600 s interval. For a 60 s
        // wait the events are due after 5 s, and retry_at moves that to 60 s.
        if (!w.first_new) w.first_new = now;
        if (!w.last_new) w.last_new = now;
      } else {
        w.retry_at.reset();
        w.backoff = 60s;
      }
    }
  }
}

}  // namespace
}  // namespace qv_diagnostics::service
