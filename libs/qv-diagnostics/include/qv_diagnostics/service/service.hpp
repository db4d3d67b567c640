#pragma once
// The diagnostics service: records errors, flagged warnings, crashes and
// one session event per run, only while the user has consented; scrubs and
// bounds every text, limits repetitions, keeps the events in the queue on
// disk and sends them (flush, or the sender thread of the desktop program).
//
// `Diagnostics` is a cheap handle: copies share one service, usable from
// every thread.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_diagnostics/crash/crash.hpp"
#include "qv_diagnostics/event/event.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"
#include "qv_diagnostics/service/send.hpp"
#include "qv_diagnostics/settings/settings.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics {

// The upload address of a sign-in server: trailing '/' removed,
// "/api/v1/diagnostics/reports" appended.
std::string endpoint(std::string_view base);
// https with a host; http only to 127.0.0.1, localhost or [::1].
bool endpoint_allowed(std::string_view address);
uint64_t now_unix();
std::string now_rfc3339();
// YYYY-MM-DDTHH:MM:SSZ of a time.
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace qv_diagnostics

namespace qv_diagnostics::service {

// Time as the service sees it; tests replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
  // Waits on `cv` for at most `d`; `lock` is held on entry and on return.
  virtual void wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::milliseconds d) = 0;
  static std::shared_ptr<Clock> system();
};

struct Config {
  std::filesystem::path dir;   // {data}/diagnostics
  std::filesystem::path logs;  // {data}/logs
  std::string endpoint;
  event::AppInfo app;
  event::Platform platform;
  sanitize::Sanitizer sanitizer;
  std::shared_ptr<Clock> clock = Clock::system();
  std::shared_ptr<const send::Client> client = std::make_shared<send::Client>();

  static Config standard(const settings::Paths& paths, std::string_view issuer);
};

// The outcome of a flush that ran.
struct Flush {
  std::optional<std::string> error;
  std::optional<std::chrono::seconds> retry_after;
  uint64_t sent = 0;
  uint64_t accepted = 0;
  uint64_t duplicates = 0;
  uint64_t dropped = 0;
  uint64_t remaining = 0;

  // {"accepted", "dropped", "duplicates", "remaining", "sent"}
  qv_json::Value to_json() const;
};

inline constexpr size_t kMaxEntries = 500;
inline constexpr uint64_t kMaxBytes = 5 * 1024 * 1024;
inline constexpr size_t kBatchEvents = 200;
inline constexpr uint64_t kBatchBytes = 240 * 1024;
inline constexpr int kFlushBatches = 10;
inline constexpr uint64_t kMaxPerRun = 300;

struct Inner;

class Diagnostics {
 public:
  static Diagnostics make(Config config, const settings::Consent& consent);
  // A handle on an existing service record (the sender thread's own).
  explicit Diagnostics(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  bool enabled() const;
  std::optional<std::string> install_id() const;
  // Switches consent; gives the install id afterwards.
  std::optional<std::string> set_enabled(bool on);
  void set_gpu(std::optional<event::Gpu> gpu);
  std::string endpoint() const;

  bool record(event::NewEvent e);
  // Never waits for a lock.
  bool record_crash(const crash::Crash& c);
  bool record_with(event::NewEvent e, bool wait);
  void push_log_line(std::string_view line);
  void launched();
  void record_session();
  size_t pick_up_crashes();
  void redact(std::string_view text);

  size_t pending() const;
  std::vector<event::Event> queued() const;
  std::optional<std::string> body(std::vector<event::Event> events) const;
  qv_json::Value preview() const;
  // The last lines of the ring of recent log lines, oldest first.
  std::vector<std::string> recent_lines() const;

  void start_worker();
  void send_soon();
  // Sends now; the refusal text when consent is off or the address is not
  // allowed.
  std::expected<Flush, std::string> flush();

 private:
  std::shared_ptr<Inner> inner_;
};

// The crash-since marker of the diagnostics folder.
std::optional<uint64_t> read_since(const std::filesystem::path& dir);
void write_since(const std::filesystem::path& dir, uint64_t secs);
std::string hex32(const sanitize::Digest& d);
std::optional<sanitize::Digest> parse_hex32(std::string_view line);

}  // namespace qv_diagnostics::service
