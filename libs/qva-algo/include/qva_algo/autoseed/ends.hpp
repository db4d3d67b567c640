#pragma once
// Crown ends: whether the end teeth of a proposal are crowns (the scan falls
// away on both sides of them across the arch) or a model base, heel or back
// wall as high as the crowns; and what the checked proposal needs to find
// the ends of the arch again from the crowns. Gum ridges: which low
// stretches between two crowns are gum and which could be a low crown.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/proposal.hpp"

namespace qva_algo::autoseed {

inline constexpr double WALL_DROP_MM = 2.5;
inline constexpr double RIDGE_DROP_MM = 2.5;
inline constexpr double RIDGE_DOUBT_MM = 2.0;

using Stretch = std::pair<size_t, size_t>;  // [start, end) bins

namespace ends {

struct CrownTop {
  Vec2 centre{};
  double top = 0.0;
};
struct Wall {
  bool found = false;
  double distance = 0.0;
};

// The height of the map at (x, y), if any.
std::optional<double> height_at(const HeightMap& m, const Vec2& p);
std::optional<CrownTop> crown_top(const Profiles& p, size_t start, size_t end);
CrownTop top_of(std::span<const Vec3> points);
bool strip(const HeightMap& m, const Vec2& p, const Vec2& dir);
Wall wall(const HeightMap& m, const Vec2& centre, double top, const Vec2& strip_dir, const Vec2& walk_dir);
bool is_crown(const Profiles& p, const HeightMap& m, const Stretch& span, const Stretch& reference);
// (e, n): non-crown teeth counted from the first tooth and from the last.
std::pair<size_t, size_t> non_crowns(const Profiles& p, const HeightMap& m, const ToothSpans& spans);
std::pair<bool, bool> end_crowns(const Profiles& p, const HeightMap& m, const ToothSpans& spans);
std::vector<Fdi> non_crown_teeth(const ToothSpans& spans, size_t e, size_t n);
bool on_slope(const Profiles& p, size_t start, size_t end, bool first_side);
size_t slope_valley(std::span<const double> top, size_t start, size_t end);
std::vector<double> contacts(size_t e, size_t n, const ToothSpans& spans, const Profiles& p);
bool no_worse(const ToothSpans& spans, const Profiles& p, std::span<const double> contacts);

}  // namespace ends

namespace ridges {

struct LowStretches {
  std::vector<Stretch> gum;
  std::vector<Stretch> low;
  bool operator==(const LowStretches&) const = default;
};

std::vector<Stretch> runs_under(std::span<const double> top, double level);
std::optional<double> steepest_fall(const ends::HeightMap& m, const Vec2& centre, const Vec2& walk_dir,
                                    const Vec2& strip_dir);
LowStretches low_stretches(const Profiles& p, const ends::HeightMap& m);
// `score` set to 0 on the gum stretches.
Profiles gum_stretches(Profiles p, const ends::HeightMap& m);

}  // namespace ridges

}  // namespace qva_algo::autoseed
