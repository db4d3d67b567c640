#pragma once
// Stage schedules: every tooth's movement as a base, a total and phases
// that each move some components linearly over a window of stages; the
// stage count of a movement under per-aligner limits; and the pattern
// layouts that fill a schedule.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/staging/params.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::staging {

using Mask = std::array<bool, 6>;
inline constexpr Mask kAll{true, true, true, true, true, true};
inline constexpr int64_t kStageLimit = 999;

struct Phase {
  int64_t start = 0;
  int64_t len = 0;
  Mask mask{};
  bool operator==(const Phase&) const = default;
};

struct Track {
  std::vector<Phase> phases;
  Q base{};
  Q total{};
  bool operator==(const Track&) const = default;
};

struct Schedule {
  std::map<Fdi, Track> tracks;

  static Schedule make(const std::map<Fdi, ToothMove>& moves);
  // The tooth's staging vector at stage k; zero for a tooth without a track.
  Q q_at(Fdi tooth, int64_t k) const;
  // Largest start + len of the tooth's phases, at least 0.
  int64_t end(Fdi tooth) const;
  int64_t n_stages() const;
  void set_phases(Fdi tooth, std::vector<Phase> phases);
  bool operator==(const Schedule&) const = default;
};

// Fewest aligners for a movement under the six limits and the crown-step
// limit; none beyond 999 aligners or for unusable input.
std::optional<int64_t> stages_needed(const Q& movement, std::span<const Vec3> crown_points, const Q& limits,
                                     double crown_limit, const std::optional<Mask>& mask = std::nullopt);

// Components whose movement creates space (structured pattern).
Mask space_mask(const ToothMove& m);

struct Layout {
  Schedule schedule;
  std::map<Fdi, int64_t> n_full;  // stage count of each whole movement
};

std::expected<Layout, StagingError> build_schedule(const std::map<Fdi, ToothMove>& moves, const Params& params,
                                                   Pattern pattern);

// ceil of a product as a stage number: saturating, NaN gives 0.
int64_t ceil_stage(double v);

}  // namespace qva_algo::staging

namespace qv_json {
template <>
struct Codec<qva_algo::staging::Phase> {
  static void write(Sink& s, const qva_algo::staging::Phase& p);
  static Result<qva_algo::staging::Phase> read(const Value& v);
};
}  // namespace qv_json
