#pragma once
// A tooth movement in clinical terms and its rigid pose in the tooth's own
// axes (x mesio-distal, y buccal, z long axis towards the crown), and the
// interpenetration depth of two crowns.
#include <cstdint>
#include <optional>
#include <span>

#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::manual {

struct ClinicalDelta {
  double mesial_mm = 0.0;
  double buccal_mm = 0.0;
  double extrusion_mm = 0.0;
  double torque_deg = 0.0;
  double tip_deg = 0.0;
  double rotation_deg = 0.0;

  // In the tooth's frame; md_sign -1 mirrors the mesial translation, the tip
  // and the rotation.
  qv_case::Pose pose(int8_t md_sign) const;
  // Every component below 1e-12 in size (NaN is not).
  bool is_zero() const;
  bool operator==(const ClinicalDelta&) const = default;
};

inline auto json_record(qv_json::Tag<ClinicalDelta>) {
  return qv_json::record<ClinicalDelta>("ClinicalDelta",
                                        qv_json::field_or("mesial_mm", &ClinicalDelta::mesial_mm, 0.0),
                                        qv_json::field_or("buccal_mm", &ClinicalDelta::buccal_mm, 0.0),
                                        qv_json::field_or("extrusion_mm", &ClinicalDelta::extrusion_mm, 0.0),
                                        qv_json::field_or("torque_deg", &ClinicalDelta::torque_deg, 0.0),
                                        qv_json::field_or("tip_deg", &ClinicalDelta::tip_deg, 0.0),
                                        qv_json::field_or("rotation_deg", &ClinicalDelta::rotation_deg, 0.0));
}

// The JSON Schema of the movement parameters.
qv_json::Value clinical_delta_schema();

// How deeply crown A runs into crown B (mm, >= 0): the overlap of their
// facing sides above the lowest 0.6 mm of each, 0 when there is none.
double penetration(std::span<const Vec3> a, std::span<const Vec3> b);

}  // namespace qva_algo::manual
