#pragma once
// The scan window as its host screen sees it. Every action on the scanner
// or the turntable is a scan-controller command; commands wait in a FIFO
// queue and run one at a time on the window's single worker thread, which
// holds the controller's mutex for the whole command. The UI thread only
// ever tries that mutex, so a long command never blocks a frame.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_i18n/i18n.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_scan_window/failure.hpp"
#include "qv_scan_window/popup/state.hpp"
#include "qv_scan_window/types.hpp"
#include "qv_scanner/control/controller.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_scan_window {

using Result = std::expected<qv_json::Value, ScanFailure>;

// The text domain "qv-scan-ui", registered on first use.
const qv_i18n::DomainLoader& loader();
const qv_i18n::FileSource& assets();
std::string t(std::string_view key);
std::string tr_n(std::string_view key, std::string_view n);
std::string tr_a(std::string_view key, std::initializer_list<qv_i18n::Arg> args);
void caption(qv_ui::Ui& ui, std::string_view text);
// A premultiplied palette colour as straight RGBA in 0..1.
std::array<float, 4> scene_color(qv_ui::Color c);
// The same, decoded from sRGB to linear light (alpha unchanged): what the
// viewport, which stores linear colour in an sRGB target, takes.
std::array<float, 4> scene_linear(qv_ui::Color c);
bool advanced(const qv_ui::Ui& ui);

void log_failure(std::string_view command, const ScanFailure& f);
// How `log_failure` files a failure: none (not logged), warning or error,
// and the source; for tests.
struct LogClass {
  enum class Level : uint8_t { None, Warning, Error };
  Level level = Level::Error;
  std::string source;
};
LogClass log_class(std::string_view command, const ScanFailure& f);

// The process-wide width of the steps panel.
float steps_width();
void set_steps_width(float width, bool by_user);
void restore_steps_width(float width);
std::optional<float> take_resized_steps_width();

bool scan_button(qv_ui::Ui& ui, bool enabled);
float scan_button_width(const qv_ui::Ui& ui);

class ScanPopup {
 public:
  explicit ScanPopup(std::optional<popup::RenderState> render_state = std::nullopt);
  ~ScanPopup();
  ScanPopup(const ScanPopup&) = delete;
  ScanPopup& operator=(const ScanPopup&) = delete;

  void open(ScanTarget target);
  void set_target(ScanTarget target) { ui.set_target(std::move(target)); }
  void show(qv_ui::Ui& ui);
  void poll();
  void output_done(uint64_t id, const Result& result);
  void close();
  std::expected<uint64_t, std::string> start_command(std::string_view command, qv_json::Value params);
  std::optional<std::expected<qv_json::Value, std::string>> take_result(uint64_t id);

  uint64_t enqueue(std::string command, qv_json::Value params, bool for_host);
  void pump();
  void confirm_close(qv_ui::Ui& ui);
  bool needs_confirm() const;
  bool busy() const { return active_ || awaiting_ || !queue_.empty(); }
  // Runs the frame's acts in order.
  void execute(std::vector<Act> acts);

  // Exported scans for the host to import; it takes them after `poll`.
  std::vector<ScanOutput> outputs;
  popup::ScanUi ui;

  // Test seams: the mutex the worker holds for a command, the queue, the
  // controller, and a factory for the job system.
  std::mutex& controller_lock() { return shared_->lock; }
  qv_scanner::control::ScanController& controller() { return shared_->controller; }
  std::vector<std::string> queued() const;
  std::optional<std::string> running() const;
  std::function<std::expected<qv_jobs::JobSystem, qv_jobs::JobError>()> make_jobs;

 private:
  struct Shared {
    std::mutex lock;
    qv_scanner::control::ScanController controller;
  };
  struct Pending {
    std::string command;
    qv_json::Value params;
    uint64_t id = 0;
    bool for_host = false;
  };
  struct JobValue {
    qv_json::Value value;
    std::shared_ptr<TempDir> dir;
  };
  using JobResult = std::expected<JobValue, ScanFailure>;
  struct Active {
    std::string command;
    qv_jobs::JobHandle<JobResult> handle;
    uint64_t id = 0;
    bool for_host = false;
  };
  struct Awaiting {
    uint64_t id = 0;
    popup::MeshPtr mesh;
    bool for_host = false;
  };
  static JobResult body(const std::string& command, const qv_json::Value& params, Shared& shared,
                        const qv_jobs::JobCtx& ctx);
  void finish(const Pending& p, const Result& r);

  std::shared_ptr<Shared> shared_;
  std::deque<Pending> queue_;
  std::map<uint64_t, Result> results_;
  std::optional<Active> active_;
  std::optional<Awaiting> awaiting_;
  std::optional<qv_jobs::JobSystem> jobs_;
  uint64_t next_id_ = 1;
};

}  // namespace qv_scan_window
