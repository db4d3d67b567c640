#pragma once
// Progress lines of a long command on the tool's error stream: once a
// period, "<command>: 42 % (about 3 min left)" when the text changed since
// the last line; a command done within its first period writes nothing.
// The share shown never goes back, whatever the job reports.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "qv_jobs/jobs.hpp"
#include "qv_jobs/time_left.hpp"

namespace qv_cli {

class ProgressLines {
 public:
  using Clock = std::function<double()>;  // seconds of a steady clock
  static double steady_seconds();

  // With a period of zero no thread runs and `look` is called by hand.
  ProgressLines(std::ostream& err, std::string command, qv_jobs::JobCtx ctx,
                std::chrono::milliseconds period = std::chrono::seconds(1), Clock clock = steady_seconds);
  ~ProgressLines();
  ProgressLines(const ProgressLines&) = delete;
  ProgressLines& operator=(const ProgressLines&) = delete;

  // One look at the job at `now`: the line to write, when it differs from
  // the last one.
  std::optional<std::string> look(double now);

 private:
  void loop();

  std::ostream& err_;
  std::string command_;
  qv_jobs::JobCtx ctx_;
  std::chrono::milliseconds period_;
  Clock clock_;
  qv_jobs::TimeLeft left_;
  float shown_ = 0.0f;
  std::string last_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qv_cli
