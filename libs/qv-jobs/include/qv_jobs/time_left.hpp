#pragma once
// The time a job has left, told by whoever watches its progress (the status
// bar, the command-line tool) from the fraction done and its own clock: the
// rate since the first look, once enough has gone by to trust it.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace qv_jobs {

class TimeLeft {
 public:
  // Before this share of the job and these seconds have passed since the
  // first look, the rate says too little.
  static constexpr double kMinShare = 0.02;
  static constexpr double kMinSeconds = 3.0;

  // Seconds left at `fraction` done at time `now` (seconds of a steady
  // clock); the first call only starts the count. A fraction below the
  // highest seen counts as that one.
  std::optional<double> at(float fraction, double now) {
    const double f = std::isfinite(fraction) ? std::clamp(double(fraction), 0.0, 1.0) : 0.0;
    if (!start_) {
      start_ = now;
      from_ = f;
      best_ = f;
      return std::nullopt;
    }
    best_ = std::max(best_, f);
    const double done = best_ - from_, spent = now - *start_;
    if (best_ >= 1.0) return 0.0;
    if (!(done >= kMinShare) || !(spent >= kMinSeconds)) return std::nullopt;
    return spent * (1.0 - best_) / done;
  }
  // The highest fraction seen: what a bar that never steps back shows.
  float best() const { return float(best_); }

 private:
  std::optional<double> start_;
  double from_ = 0.0;
  double best_ = 0.0;
};

// A time left as a reader takes it in at a glance, not a countdown: from an
// hour in tens of minutes, from 20 min in fives, from 90 s in whole minutes,
// from 10 s in tens of seconds, "a few seconds" below.
struct RoughTime {
  enum class Unit { FewSeconds, Seconds, Minutes };
  Unit unit = Unit::FewSeconds;
  long count = 0;
};

inline RoughTime rough_time(double seconds) {
  if (!(seconds >= 10.0)) return {};
  if (seconds >= 90.0) {
    const double minutes = std::min(seconds, 6e9) / 60.0;
    const long step = minutes >= 60.0 ? 10 : minutes >= 20.0 ? 5 : 1;
    return {RoughTime::Unit::Minutes, std::lround(minutes / double(step)) * step};
  }
  return {RoughTime::Unit::Seconds, std::lround(seconds / 10.0) * 10};
}

// English, for the command-line tool: "about 3 min left".
inline std::string time_left_text(double seconds) {
  const RoughTime r = rough_time(seconds);
  switch (r.unit) {
    case RoughTime::Unit::Minutes: return "about " + std::to_string(r.count) + " min left";
    case RoughTime::Unit::Seconds: return "about " + std::to_string(r.count) + " s left";
    case RoughTime::Unit::FewSeconds: break;
  }
  return "a few seconds left";
}

}  // namespace qv_jobs
