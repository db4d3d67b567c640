/*
 * Runs a file dialog on its own thread so that the caller can go on drawing. The open function
 * starts the thread, run translates the request and asks the dialogs object, and the answer goes
 * into a channel shared with the PendingDialog. Its poll hands that answer over once; an answer
 * with neither paths nor an error stands for a cancelled dialog.
 */
#include "qv_app/app/dialogs.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "qv_diagnostics/layer/layer.hpp"

namespace qv_app::dialogs {
namespace {

using qv_diagnostics::layer::log;
constexpr std::string_view kTarget = "qv_app::dialogs";

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

struct PendingDialog::Channel {
  std::mutex m;
  std::optional<Answer> answer;
  bool closed = false;
};

// Taking the answer also closes the channel, so later calls give an empty answer and not the same
// files again.
std::optional<Answer> PendingDialog::poll() {
  std::lock_guard l(channel_->m);
  if (channel_->answer) {
    Answer a = std::move(*channel_->answer);
    channel_->answer.reset();
    channel_->closed = true;
    return a;
  }
  if (channel_->closed) return Answer{};
  return std::nullopt;
}

std::shared_ptr<qv_ui::FileDialogs> default_dialogs() { return std::make_shared<qv_ui::ZenityDialogs>(); }

qv_ui::DialogRequest request_of(const Request& request) {
  qv_ui::DialogRequest r;
  r.kind = request.save ? qv_ui::DialogRequest::Kind::Save : qv_ui::DialogRequest::Kind::Open;
  r.title = request.title;
  r.multiple = !request.save && request.multiple;
  if (request.filter) {
    qv_ui::FileFilter f{request.filter->first, {}};
    // Extensions come without their dot: "stl" becomes "*.stl".
    for (const auto& e : request.filter->second) f.patterns.push_back("*." + e);
    r.filters.push_back(std::move(f));
  }
  if (request.directory && request.file_name)
    r.start = *request.directory / *request.file_name;
  else if (request.directory)
    r.start = *request.directory / "";
  else if (request.file_name)
    r.start = std::filesystem::path(*request.file_name);
  return r;
}

Answer run(const Request& request, qv_ui::FileDialogs& dialogs) {
  auto chosen = dialogs.choose(request_of(request));
  if (!chosen) {
    log(spdlog::level::err, kTarget, fmt::format("the file dialog failed: {}", chosen.error().message()));
    return Answer{{}, chosen.error().message()};
  }
  // One file asked, one taken, whatever the seam gave.
  if (!request.multiple && chosen->size() > 1) chosen->resize(1);
  return Answer{std::move(*chosen), std::nullopt};
}

PendingDialog open(DialogPurpose purpose, Request request, std::function<void()> wake,
                   std::shared_ptr<qv_ui::FileDialogs> dialogs, const ThreadStarter& start) {
  auto ch = std::make_shared<PendingDialog::Channel>();
  // Marks the channel closed however the thread ends, so that a thread
  // that never ran reads as a cancelled dialog.
  struct Sender {
    explicit Sender(std::shared_ptr<PendingDialog::Channel> c) : ch(std::move(c)) {}
    Sender(const Sender&) = delete;
    std::shared_ptr<PendingDialog::Channel> ch;
    ~Sender() {
      std::lock_guard l(ch->m);
      ch->closed = true;
    }
  };
  auto sender = std::make_shared<Sender>(ch);
  const auto started = start("qv-file-dialog", [sender, request = std::move(request), wake = std::move(wake),
                                                dialogs = std::move(dialogs)]() mutable {
    Answer a = run(request, *dialogs);
    {
      std::lock_guard l(sender->ch->m);
      sender->ch->answer = std::move(a);
    }
    // Dropped before the wake, so the channel can already be closed when the poller looks.
    sender.reset();
    if (wake) wake();
  });
  if (!started) {
    constexpr std::string_view kWhy = "the system refused a new thread";
    log(spdlog::level::err, kTarget, fmt::format("cannot open the file dialog: {}", kWhy));
    std::lock_guard l(ch->m);
    // poll looks at the answer before the closed flag, so the refusal is reported as an error and
    // not as a cancelled dialog.
    ch->answer = Answer{{}, std::string(kWhy)};
  }
  sender.reset();
  return PendingDialog(std::move(ch), purpose);
}

// The comparison ignores case, so "a.QVPRJ" is kept. Any other last extension is replaced, not
// added to: "scan.old" becomes "scan.qvprj", as does plain "scan".
std::filesystem::path with_project_extension(std::filesystem::path p) {
  if (lower(p.extension().string()) == ".qvprj") return p;
  p.replace_extension(".qvprj");
  return p;
}

}  // namespace qv_app::dialogs
