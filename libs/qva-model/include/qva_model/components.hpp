#pragma once
// Hand edits of whole components: the total move of each scan and the size
// of each rescaled tooth crown.
#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qva_model/describe.hpp"

namespace qva_model {

struct ToothScale {
  double factor = 1.0;
  qv_case::BlobRef crown;  // the crown the factor was recorded on
  bool operator==(const ToothScale&) const = default;
};

using Crowns = std::map<qv_case::Fdi, qv_case::BlobRef>;

struct ComponentEdits {
  std::map<std::string, qv_case::Pose> scan_moves;  // by scan id text
  std::map<qv_case::Fdi, ToothScale> tooth_scales;

  // The recorded move, or the identity.
  qv_case::Pose scan_move(std::string_view scan_id) const;
  // Records the move; a pose within 1e-9 of the identity removes the entry.
  void set_scan_move(std::string_view scan_id, const qv_case::Pose& pose);
  // Scales recorded on the crown `from` now apply to `to`.
  void crown_moved(const qv_case::BlobRef& from, const qv_case::BlobRef& to);
  // Drops the moves of scans not among `scan_ids` and the scales whose
  // tooth has no crown or another crown than the one they were recorded on.
  void prune(std::span<const std::string_view> scan_ids, const Crowns& crowns);
  // The size factor of a tooth: the recorded one while its crown is still
  // the one it was recorded on, else 1.
  double tooth_scale(qv_case::Fdi t, const Crowns& crowns) const;

  bool operator==(const ComponentEdits&) const = default;
};

// The mean of the points, summed in f64; the origin for no points.
std::array<double, 3> tooth_centre(std::span<const std::array<float, 3>> points);

inline auto json_record(qv_json::Tag<ToothScale>) {
  using namespace qv_json;
  return record<ToothScale>("ToothScale", field("factor", &ToothScale::factor), field("crown", &ToothScale::crown));
}

inline auto json_record(qv_json::Tag<ComponentEdits>) {
  using namespace qv_json;
  using S = ComponentEdits;
  return record<S>("ComponentEdits", field_or_empty("scan_moves", &S::scan_moves),
                   field_or_empty("tooth_scales", &S::tooth_scales));
}

}  // namespace qva_model
