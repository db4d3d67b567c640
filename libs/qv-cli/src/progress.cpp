/*
 * Prints a running command's progress from a thread of its own, which wakes once per period, reads
 * the job's fraction and writes a line when the text has changed.
 */
#include "qv_cli/progress.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace qv_cli {

double ProgressLines::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProgressLines::ProgressLines(std::ostream& err, std::string command, qv_jobs::JobCtx ctx,
                             std::chrono::milliseconds period, Clock clock)
    : err_(err), command_(std::move(command)), ctx_(std::move(ctx)), period_(period), clock_(std::move(clock)) {
  (void)left_.at(ctx_.progress().fraction, clock_());
  // A period of 0 starts no thread.
  if (period_.count() > 0) thread_ = std::thread([this] { loop(); });
}

ProgressLines::~ProgressLines() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that the thread cannot miss it between its test and its wait.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> ProgressLines::look(double now) {
  const float f = ctx_.progress().fraction;
  // Progress never goes backwards: 0.3 after 0.4 still shows 40 %. Values that are not finite are
  // ignored.
  if (std::isfinite(f)) shown_ = std::max(shown_, std::clamp(f, 0.0f, 1.0f));
  const std::optional<double> left = left_.at(shown_, now);
  if (shown_ <= 0.0f) return std::nullopt;  // a command that tells no progress stays quiet
  // Rounded down, so 0.999 shows 99 % and 100 % appears only at the end.
  std::string line = command_ + ": " + std::to_string(int(std::floor(100.0 * double(shown_)))) + " %";
  if (left && shown_ < 1.0f) line += " (" + qv_jobs::time_left_text(*left) + ")";
  if (line == last_) return std::nullopt;
  last_ = line;
  return line;
}

void ProgressLines::loop() {
  pthread_setname_np(pthread_self(), "qv-cli-progress");
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
    if (auto line = look(clock_())) {
      err_ << *line << '\n';
      err_.flush();
    }
  }
}

}  // namespace qv_cli
