/*
 * Runs a command by its id against the registry, reads the Aligners state out of a case, and
 * judges the result of an arch move. A typical test keeps the case from before, calls run, and
 * hands both cases to expect_lower_kept, which compares two LowerArch snapshots.
 * upper_rms_to_truth measures the other arch against the fixture pair. The cases must hold
 * Aligners data, since the helpers read it without a check.
 */
#pragma once
// Running the bite commands on the fixture pair, and what must stay of the
// lower arch after a move.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qva_module/commands/registry.hpp"
#include "qva_testkit/bite_case.hpp"

namespace bite_test {

using qv_case::CaseState;
using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace kit = qva_testkit::bite_case;

// An unknown id fails the test and also returns a Failed error, so the caller can go on reading
// the result without a null spec being used.
inline qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const CaseState& state,
                                                               const Value& params = Value()) {
  const auto spec = qva_module::commands::find(id);
  EXPECT_TRUE(spec) << id;
  if (!spec) return std::unexpected(qv_command::CommandError::failed("no such command"));
  return spec->execute(state, params, qv_jobs::JobCtx::detached());
}

// The case must hold Aligners data. The reference is tied to that data, so keep the case while
// using it.
inline const AlignersState& data(const CaseState& c) {
  return *c.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

inline Pose turn(double deg, qv_case::Vec3 axis, qv_case::Vec3 t) {
  // Half the angle in radians, as a quaternion needs: 4 degrees give about 0.0349. Dividing by the
  // axis length below lets the axis have any length but zero.
  const double h = deg * std::numbers::pi / 360.0;
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double s = std::sin(h) / n;
  return Pose::make(t, {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(h)});
}

// Everything of the lower arch a move of the upper one must leave as it was.
struct LowerArch {
  qv_case::BlobRef scan, labels;
  std::vector<qva_model::Seed> seeds;
  std::map<Fdi, qva_model::ToothFrame> frames;
  std::map<Fdi, qva_model::ToothMeasures> measures;
  std::map<Fdi, qv_case::BlobRef> crowns;
  std::optional<qv_case::BlobRef> gingiva;

  static LowerArch of(const CaseState& c) {
    LowerArch l;
    const AlignersState& s = data(c);
    l.scan = c.case_.scan(ScanRole::Lower)->mesh;
    // Throws when the lower arch has no labels, so a snapshot needs a segmented lower arch.
    l.labels = s.labels.at(ScanRole::Lower);
    for (const auto& seed : s.seeds)
      if (!seed.fdi.is_upper()) l.seeds.push_back(seed);
    for (const auto& [t, f] : s.tooth_frames)
      if (!t.is_upper()) l.frames[t] = f;
    for (const auto& [t, m] : s.tooth_geometry)
      if (!t.is_upper()) l.measures[t] = m;
    for (const auto& [t, r] : s.crowns)
      if (!t.is_upper()) l.crowns[t] = r;
    // Stays empty when there is no lower gingiva; one that appears or vanishes during a move then
    // counts as a difference.
    if (auto it = s.gingiva.find(ScanRole::Lower); it != s.gingiva.end()) l.gingiva = it->second;
    return l;
  }
  // Compares each member, so a field added to the struct joins the check by itself.
  bool operator==(const LowerArch&) const = default;
};

// The lower arch identical, and its meshes still in the store.
inline void expect_lower_kept(const CaseState& before, const CaseState& after) {
  EXPECT_TRUE(LowerArch::of(before) == LowerArch::of(after));
  const LowerArch l = LowerArch::of(after);
  EXPECT_TRUE(after.blobs.contains(l.scan));
  EXPECT_TRUE(after.blobs.contains(l.labels));
  for (const auto& [t, r] : l.crowns) EXPECT_TRUE(after.blobs.contains(r)) << t.get();
}

// Root mean square distance of the upper scan's vertices from the pair's.
inline double upper_rms_to_truth(const CaseState& c) {
  const auto& truth = kit::fixture_pair().upper.mesh.vertices;
  const auto& got = c.blobs.get(c.case_.scan(ScanRole::Upper)->mesh)->vertices;
  double sum = 0.0;
  // Pairs vertices by index, so the scan must keep the fixture's vertex count and order. The sum
  // is divided by vertices, not coordinates: a shift of 2 mm along z everywhere gives exactly 2.
  for (size_t i = 0; i < truth.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double d = double(got[i][k]) - double(truth[i][k]);
      sum += d * d;
    }
  return std::sqrt(sum / double(truth.size()));
}

}  // namespace bite_test
