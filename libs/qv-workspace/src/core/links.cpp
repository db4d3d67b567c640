/*
 * Carries a dialog's answer from a sender to a receiver through one State that both own and lock,
 * and deletes a temporary folder when its owner goes away.
 */
#include "qv_workspace/core/links.hpp"

#include <system_error>

namespace qv_workspace::workspace {

void ViewLink::centre(Workspace&, qv_ui::Ui&) {}

TempFolder::~TempFolder() {
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

struct DialogReceiver::State {
  std::mutex lock;
  std::optional<DialogAnswer> answer;
  bool gone = false;
};

std::pair<DialogSender, DialogReceiver> dialog_channel() {
  auto state = std::make_shared<DialogReceiver::State>();
  DialogSender s;
  s.state_ = state;
  DialogReceiver r;
  r.state_ = std::move(state);
  return {std::move(s), std::move(r)};
}

DialogSender::~DialogSender() {
  if (!state_) return;
  std::lock_guard g(state_->lock);
  state_->gone = true;
}

void DialogSender::send(DialogAnswer answer) {
  if (!state_) return;
  std::lock_guard g(state_->lock);
  if (!state_->answer && !state_->gone) state_->answer = std::move(answer);
}

std::variant<DialogReceiver::Waiting, DialogReceiver::Gone, DialogAnswer> DialogReceiver::try_receive() {
  if (!state_) return Gone{};
  std::lock_guard g(state_->lock);
  // The answer is checked before gone, because a sender that sends and is then destroyed sets
  // both.
  if (state_->answer) {
    DialogAnswer a = std::move(*state_->answer);
    state_->answer.reset();
    // The answer is handed out once; later calls get Gone.
    state_->gone = true;
    return a;
  }
  if (state_->gone) return Gone{};
  return Waiting{};
}

}  // namespace qv_workspace::workspace
