#pragma once
// Small cases for the module's tests: a gum strip whose two margins belong
// to teeth 11 and 21, two little crowns and one stage moving tooth 11.
#include <cmath>
#include <memory>

#include "qv_case/case.hpp"
#include "qva_algo/gingiva/surface.hpp"
#include "qva_model/state.hpp"

namespace qva_module_test {

using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qva_model::AlignersState;

inline Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// 20 x 4 mm in 1 mm cells: margin of 11 along x = 0, of 21 along x = 20.
inline qv_mesh::TriMesh gum_strip() {
  qva_algo::gingiva::GumSurface s;
  const size_t cx = 20, cy = 4;
  for (size_t j = 0; j <= cy; ++j)
    for (size_t i = 0; i <= cx; ++i) s.vertices.push_back({double(i), double(j), 0.0});
  auto at = [&](size_t i, size_t j) { return uint32_t(j * (cx + 1) + i); };
  for (size_t j = 0; j < cy; ++j)
    for (size_t i = 0; i < cx; ++i) {
      s.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      s.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  const size_t n = s.vertices.size();
  s.labels.assign(n, 0);
  s.on_margin.assign(n, false);
  s.under_crown.assign(n, false);
  s.papilla.assign(n, false);
  s.base.assign(n, false);
  for (size_t j = 0; j <= cy; ++j) {
    s.labels[at(0, j)] = 11;
    s.on_margin[at(0, j)] = true;
    s.labels[at(cx, j)] = 21;
    s.on_margin[at(cx, j)] = true;
  }
  return s.to_mesh();
}

inline qv_mesh::TriMesh tetra(float x) {
  return qv_mesh::TriMesh({{x, 0, 1}, {x + 1, 0, 1}, {x, 1, 1}, {x, 0, 2}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

// A turn of `deg` degrees about z and a shift.
inline Pose turn_z(double deg, qv_case::Vec3 t) {
  const double h = deg * M_PI / 360.0;
  return Pose::make(t, {0.0, 0.0, std::sin(h), std::cos(h)});
}

struct Fixture {
  qv_case::CaseState state{qv_case::Case::make("P1")};
  AlignersState s;
  qv_case::BlobRef gum, c11, c21;

  Fixture() {
    gum = state.blobs.insert(gum_strip());
    c11 = state.blobs.insert(tetra(0));
    c21 = state.blobs.insert(tetra(19));
    s.gingiva[ScanRole::Upper] = gum;
    s.crowns[fdi(11)] = c11;
    s.crowns[fdi(21)] = c21;
    s.tooth_frames[fdi(11)] = {turn_z(30, {1, 2, 3}), {0.0, 0.0, -5.0}};
    s.tooth_frames[fdi(21)] = {turn_z(-30, {19, 2, 3}), {0.0, 0.0, -5.0}};
    qva_model::Stage st;
    st.index = 1;
    st.poses[fdi(11)] = turn_z(5, {0.5, 0.0, 0.0});
    st.poses[fdi(21)] = Pose::identity();
    s.stages.push_back(st);
  }
  // The case with the aligner state as it stands now.
  qv_case::CaseState with_state() const {
    qv_case::CaseState c = state;
    c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return c;
  }
};

}  // namespace qva_module_test
