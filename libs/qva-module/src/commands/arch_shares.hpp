#pragma once
// Progress of arches computed side by side: each arch fills its own share of
// the step's range and the job shows their sum. One arch alone leaves most of
// the pool idle in its serial stages, so the arch commands run them together.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_jobs/jobs.hpp"

namespace qva_module::commands {

class ArchShares {
 public:
  ArchShares(const qv_jobs::JobCtx& ctx, double lo, double hi, size_t arches)
      : ctx_(ctx), lo_(lo), hi_(hi), done_(std::max<size_t>(arches, 1), 0.0) {}

  // Arch i has done `fraction` (0..1) of its own work; a share never shrinks,
  // so the sum shown never goes back.
  void set(size_t i, double fraction, std::optional<std::string_view> label = std::nullopt) {
    std::lock_guard guard(lock_);
    if (i >= done_.size()) return;
    done_[i] = std::max(done_[i], std::clamp(fraction, 0.0, 1.0));
    double sum = 0.0;
    for (double d : done_) sum += d;
    const float f = float(lo_ + (hi_ - lo_) * std::clamp(sum / double(done_.size()), 0.0, 1.0));
    if (label) ctx_.set_progress(f, label);
    else ctx_.set_fraction(f);
  }

 private:
  const qv_jobs::JobCtx& ctx_;
  double lo_, hi_;
  std::mutex lock_;
  std::vector<double> done_;
};

}  // namespace qva_module::commands
