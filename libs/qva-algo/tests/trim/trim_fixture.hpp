/*
 * Groups the labelled vertices of a fixture mesh into one point list per tooth, and lists the
 * teeth in the order of the fixture's seeds.
 */
#pragma once
// Per-tooth crown points of the test kit's arch, for the trim line tests.
#include <map>
#include <vector>

#include "qva_algo/vec.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::trim::testing {

inline std::map<qv_case::Fdi, std::vector<Vec3>> crown_points(const qva_testkit::ArchFixture& fx) {
  std::map<qv_case::Fdi, std::vector<Vec3>> out;
  const auto& labels = *fx.mesh.vertex_labels;
  for (size_t i = 0; i < fx.mesh.vertices.size(); ++i) {
    // Vertices labelled 0, or with a number that Fdi refuses, join no list, so a tooth without
    // vertices has no key.
    if (labels[i] == 0) continue;
    const auto f = qv_case::Fdi::try_from(static_cast<uint8_t>(labels[i]));
    if (!f) continue;
    const auto& v = fx.mesh.vertices[i];
    out[*f].push_back({v[0], v[1], v[2]});
  }
  return out;
}

inline std::vector<qv_case::Fdi> arch_order(const qva_testkit::ArchFixture& fx) {
  std::vector<qv_case::Fdi> out;
  for (const auto& s : fx.seeds) out.push_back(s.fdi);
  return out;
}

}  // namespace qva_algo::trim::testing
