#pragma once
// The fused fixture pair as a case of two confirmed scans, for the teeth
// command tests.
#include <set>

#include "import/cases.hpp"
#include "qva_testkit/pair.hpp"

namespace qva_module_test {

inline const qva_testkit::ArchPair& pair() {
  static const qva_testkit::ArchPair p = *qva_testkit::make_pair({});
  return p;
}

inline qv_mesh::TriMesh bare(qv_mesh::TriMesh m) {
  m.vertex_labels.reset();
  m.face_labels.reset();
  return m;
}

// With `with_seeds` the true tooth marks of both arches.
inline qv_case::CaseState pair_case(bool with_seeds) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  place(c, bare(pair().upper.mesh), qv_case::ScanRole::Upper, qv_case::RoleSource::Explicit, "upper.stl");
  place(c, bare(pair().lower.mesh), qv_case::ScanRole::Lower, qv_case::RoleSource::Explicit, "lower.stl");
  if (with_seeds) {
    qva_model::AlignersState s;
    for (const auto& sd : pair().upper.seeds) s.seeds.push_back(sd);
    for (const auto& sd : pair().lower.seeds) s.seeds.push_back(sd);
    put(c, s);
  }
  return c;
}

inline std::set<uint8_t> truth_teeth(const qva_testkit::ArchFixture& f) {
  std::set<uint8_t> out;
  for (const auto& sd : f.seeds) out.insert(sd.fdi.get());
  return out;
}

}  // namespace qva_module_test
