#pragma once
// The arch-line editor: the stored line of an arch shown as a smooth curve
// through eleven draggable handles, edited in the view and sent to
// "aligners.planning.setup.line" as the curve through the handles.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"

namespace qv_workspace::archline {

using P3 = std::array<double, 3>;
using Points = std::vector<P3>;
using qv_case::ScanRole;

inline constexpr size_t kHandles = 11;
inline constexpr size_t kApplySamples = 24;
inline constexpr size_t kDrawSamples = 12;
inline constexpr double kTangentDivisor = 2.5614;
inline constexpr float kHitRadius = 10;

// The hand-drawn line when it has two points or more, else the automatic
// one; the flag tells which. None without a line of two points.
std::optional<std::pair<Points, bool>> line_of(const qv_case::CaseState& state, ScanRole arch);
// Upper then lower, those with a stored line.
std::vector<ScanRole> arches_with_line(const qv_case::CaseState& state);

Points resample(const Points& points);
std::vector<std::pair<P3, P3>> auto_handles(const Points& points);
Points curve_with(const Points& points, size_t samples);

struct Edit {
  Points base;    // the stored line the edit was made on
  Points points;  // the handles as the user left them
};

struct ArchLine {
  std::optional<std::pair<ScanRole, size_t>> held;
  std::map<ScanRole, Edit> edits;
  ScanRole arch = ScanRole::Lower;
  bool hidden = false;
  bool recompute = true;

  std::optional<Points> controls(const qv_case::CaseState& state, ScanRole a) const;
  bool pending(const qv_case::CaseState& state, ScanRole a) const;
  // Drops edits and the held handle that no longer match the case.
  void follow(const qv_case::CaseState& state);
  std::optional<qv_json::Value> apply_params(const qv_case::CaseState& state, ScanRole a) const;

  // One drag step of the held handle: the ray under the pointer (view
  // space) meets the plane through the handle, horizontal when the ray is
  // steep enough, else facing the camera. True when the handle moved.
  bool drag(const qv_case::CaseState& state, const P3& origin, const P3& dir, const P3& forward);
};

qv_json::Value reset_params(ScanRole arch);
std::string_view feedback_key(const qv_json::Value& output);

// The handle nearest `q` within the hit radius over the given screen
// positions per arch (none for a handle behind the camera); the first found
// wins a tie.
struct ScreenHandles {
  ScanRole arch;
  std::vector<std::optional<std::array<float, 2>>> at;
};
std::optional<std::pair<ScanRole, size_t>> nearest(const std::vector<ScreenHandles>& lines, std::array<float, 2> q);

// Half away from zero to 4 decimals.
double round4(double x);

}  // namespace qv_workspace::archline
