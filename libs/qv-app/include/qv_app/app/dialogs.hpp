#pragma once
// Native file dialogs off the frame loop: each runs on a thread
// ("qv-file-dialog") through qv-ui's `FileDialogs` seam and hands the
// chosen paths back over a one-message channel that the frame reads
// without waiting.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "qv_ui/platform/platform.hpp"

namespace qv_app::dialogs {

enum class DialogPurpose : uint8_t { OpenProject = 0, AddScans = 1, ProjectLocation = 2, ExportDiagnostics = 3,
                                     TicketAttachments = 4 };

struct Request {
  std::string title;
  std::optional<std::pair<std::string, std::vector<std::string>>> filter;  // name, extensions without the dot
  std::optional<std::filesystem::path> directory;
  std::optional<std::string> file_name;
  bool save = false;
  bool multiple = false;
  bool operator==(const Request&) const = default;
};

using Paths = std::vector<std::filesystem::path>;

// What a dialog gives back: the chosen paths (empty when cancelled), or why
// no dialog could be shown (the user is told; nothing was chosen).
struct Answer {
  Paths paths;
  std::optional<std::string> failure;
  bool operator==(const Answer&) const = default;
};

class PendingDialog {
 public:
  struct Channel;
  PendingDialog(std::shared_ptr<Channel> ch, DialogPurpose purpose) : channel_(std::move(ch)), purpose(purpose) {}
  // Nothing while the dialog is open; its answer once (no paths when the
  // thread is gone without one).
  std::optional<Answer> poll();

 private:
  std::shared_ptr<Channel> channel_;

 public:
  DialogPurpose purpose;
};

// The system's error text when the thread cannot start.
using ThreadStarter = std::function<std::expected<void, std::string>(const char*, std::function<void()>)>;

// The seam the desktop program uses: zenity; tests install a fake.
std::shared_ptr<qv_ui::FileDialogs> default_dialogs();

// Starts the dialog's thread; a thread that cannot start gives a pending
// dialog whose next poll answers with that failure.
PendingDialog open(DialogPurpose purpose, Request request, std::function<void()> wake,
                   std::shared_ptr<qv_ui::FileDialogs> dialogs, const ThreadStarter& start);
// Blocks until the user answers; a dialog that fails is logged and answers
// with its reason.
Answer run(const Request& request, qv_ui::FileDialogs& dialogs);
// What the seam is asked for a request.
qv_ui::DialogRequest request_of(const Request& request);

// "a" -> "a.qvprj", "a.zip" -> "a.qvprj", "a.QVPRJ" stays.
std::filesystem::path with_project_extension(std::filesystem::path p);

}  // namespace qv_app::dialogs
