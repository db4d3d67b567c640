#pragma once
// The desktop program's side of the updater: the update state machine kept
// in the application object, its worker threads ("qv-update-check",
// "qv-update-download", "qv-update-cleanup") that report over one-message
// channels, the pages of the update dialog and the control bridge's agent
// operations.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qv_json/json.hpp"
#include "qv_update/apply/prepare.hpp"
#include "qv_update/check/check.hpp"
#include "qv_update/error.hpp"

namespace qv_app::config {
struct Dirs;
}

namespace qv_app::update {

using qv_update::UpdateError;
using qv_update::apply::Prepared;
using qv_update::check::Check;

struct Updates {
  qv_update::check::Source source;
  std::filesystem::path folder;
  bool relaunch = true;
  // The transport's settings (tests trust their own CA here).
  qv_update::download::TransportOptions transport;
  static Updates standard(const config::Dirs& dirs);
};

enum class CheckOrigin : uint8_t { Startup = 0, User = 1, Agent = 2 };


using CheckResult = std::expected<Check, UpdateError>;
using DownloadResult = std::expected<Prepared, UpdateError>;

struct CheckChannel;
struct DownloadChannel;

namespace phase {
struct Idle {};
struct Checking {
  std::shared_ptr<CheckChannel> rx;
  CheckOrigin origin = CheckOrigin::Startup;
};
struct Latest {
  std::shared_ptr<Check> check;
};
struct CheckFailed {
  UpdateError error;
};
struct Available {
  std::shared_ptr<Check> check;
};
struct Downloading {
  std::shared_ptr<DownloadChannel> rx;
  std::shared_ptr<Check> check;
  std::shared_ptr<std::atomic<uint64_t>> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
};
struct Ready {
  std::shared_ptr<Prepared> prepared;
  std::shared_ptr<Check> check;
};
struct UpdateFailed {
  UpdateError error;
  std::shared_ptr<Check> check;
};
}  // namespace phase

using Phase = std::variant<phase::Idle, phase::Checking, phase::Latest, phase::CheckFailed, phase::Available,
                           phase::Downloading, phase::Ready, phase::UpdateFailed>;

// The check a phase carries, if any.
const Check* check_of(const Phase& p);

enum class Click : uint8_t { UpdateNow, Later, Skip, CopyCommand, OpenDownloadPage, WhatsNew, Cancel, Hide,
                             RestartNow, TryAgain, Close };

struct Updater {
  std::optional<Updates> updates;
  Phase phase = phase::Idle{};
  bool show_update_dialog = false;
  bool restart_requested = false;
  bool agent_apply_pending = false;
  bool agent_restart = false;
};

// What the bridge's polls answer.
struct Pending {
  bool operator==(const Pending&) const = default;
};
using AgentPoll = std::variant<Pending, std::string, qv_json::Value>;

inline constexpr std::string_view kUpdatesOff = "updates are off in this app";
// Opened by "What's new" when a check has no notes address.
inline constexpr std::string_view kEnglishDownloadPage = "https://quorvex.com/download";

// The dialog's width for a content width (NaN: the maximum).
float dialog_width(float content_width);
// The choice taken when the modal asks to close without a click.
Click close_choice(const Phase& p);
// "12.3": bytes in millions with one decimal.
std::string megabytes(uint64_t bytes);

}  // namespace qv_app::update
