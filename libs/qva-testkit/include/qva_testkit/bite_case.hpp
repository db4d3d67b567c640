#pragma once
// Cases of the bite commands: the fixture pair as the two arch scans of a
// case, with their tooth colours, marks and truth tooth frames, and the
// buccal bite scan cut from the pair in its own scanner coordinates.
//
// Test support only: linked by tests and benchmarks, never by a program.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/pair.hpp"

namespace qva_testkit::bite_case {

using qv_case::Pose;
using qv_case::ScanRole;
using qva_model::AlignersState;

// The default pair and its right bite scan, built once per process.
inline const ArchPair& fixture_pair() {
  static const ArchPair p = *make_pair({});
  return p;
}
inline const BiteScan& fixture_bite() {
  static const BiteScan b = make_bite(fixture_pair(), {});
  return b;
}

// The bite scan mirrored across its own x = 0 plane, faces rewound.
inline qv_mesh::TriMesh mirrored(const qv_mesh::TriMesh& m) {
  qv_mesh::TriMesh out = m;
  for (auto& v : out.vertices) v[0] = -v[0];
  for (auto& f : out.faces) std::swap(f[1], f[2]);
  out.normals.reset();
  return out;
}

struct Options {
  bool lower = true;
  bool upper = true;
  // Applied to the upper arch (scan, marks, frames) after the pair's place.
  Pose upper_move;
  std::vector<qv_mesh::TriMesh> bite_scans;
  std::string bite_name = "bite.stl";
};

struct BiteCase {
  qv_case::CaseState state{qv_case::Case::make("BITE")};
  AlignersState s;

  qv_case::CaseState with_state() const {
    qv_case::CaseState c = state;
    c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return c;
  }
};

inline void add_scan(qv_case::CaseState& c, ScanRole role, const qv_mesh::TriMesh& mesh, std::string name) {
  qv_case::Scan scan;
  scan.role = role;
  scan.source_name = std::move(name);
  scan.mesh = c.blobs.insert(mesh);
  c.case_.scans.push_back(scan);
}

inline BiteCase make(const Options& o = {}) {
  BiteCase d;
  auto arch = [&](const ArchFixture& fx, ScanRole role, const char* name) {
    add_scan(d.state, role, fx.mesh, name);
    d.s.labels[role] = d.state.case_.scans.back().mesh;
    d.s.seeds.insert(d.s.seeds.end(), fx.seeds.begin(), fx.seeds.end());
    for (const auto& [t, truth] : fx.teeth) d.s.tooth_frames[t] = truth.frame;
  };
  if (o.lower) arch(fixture_pair().lower, ScanRole::Lower, "lower.stl");
  if (o.upper) arch(transformed(fixture_pair().upper, o.upper_move), ScanRole::Upper, "upper.stl");
  for (const auto& b : o.bite_scans) add_scan(d.state, ScanRole::Bite, b, o.bite_name);
  return d;
}

// Three spread points of the bite scan that lie on the crowns of the arch
// at their true place (the arch moved by `arch_move` from the pair), as
// [x, y, z] lists: the spots on the arch (case coordinates, off by up to
// 0.3 mm, as a clinician picks them) and the same spots on the scan.
inline std::pair<qv_json::Value, qv_json::Value> picks(qva_algo::anatomy::Arch arch, const qv_case::CaseState& c,
                                                       const AlignersState& s, const Pose& arch_move = {}) {
  namespace occ = qva_algo::occlusion;
  const ScanRole role = arch == qva_algo::anatomy::Arch::Upper ? ScanRole::Upper : ScanRole::Lower;
  const qv_mesh::TriMesh& scan = *c.blobs.get(c.case_.scan(role)->mesh);
  std::vector<qva_algo::Vec3> v;
  for (const auto& p : scan.vertices) v.push_back({p[0], p[1], p[2]});
  std::vector<occ::Tri> f(scan.faces.begin(), scan.faces.end());
  const auto model = *occ::ArchModel::create(arch, v, f, *scan.vertex_labels, s.seeds, false);
  const auto crowns = occ::CrownSurface::create(model.vertices, model.triangles, model.labels);
  const Pose to_pair = fixture_bite().to_pair;
  const auto to_local = occ::rigid_inverse(model.frame);
  const auto& raw = fixture_bite().mesh.vertices;
  std::vector<qva_algo::Vec3> on_bite, on_arch;
  for (size_t i = 0; i < raw.size(); i += 11) {
    const qva_algo::Vec3 b{raw[i][0], raw[i][1], raw[i][2]};
    const auto w = arch_move.apply_point(to_pair.apply_point(b));
    if (!crowns->nearest_distance(occ::apply_point(to_local, w), 0.05)) continue;
    on_bite.push_back(b);
    on_arch.push_back(w);
  }
  auto dist = [](const qva_algo::Vec3& p, const qva_algo::Vec3& q) {
    return std::sqrt(std::pow(p[0] - q[0], 2) + std::pow(p[1] - q[1], 2) + std::pow(p[2] - q[2], 2));
  };
  size_t a = 0, b = 0, m = 0;
  for (size_t i = 0; i < on_bite.size(); ++i)
    if (dist(on_bite[i], on_bite[a]) > dist(on_bite[b], on_bite[a])) b = i;
  // The third farthest from the line through the first two.
  double best = -1.0;
  for (size_t i = 0; i < on_bite.size(); ++i) {
    const double d = dist(on_bite[i], on_bite[a]) + dist(on_bite[i], on_bite[b]) - dist(on_bite[a], on_bite[b]);
    if (d > best) best = d, m = i;
  }
  qv_json::Value bite = qv_json::Value::array(), at = qv_json::Value::array();
  const double jitter[3][3] = {{0.2, -0.1, 0.1}, {-0.1, 0.2, -0.2}, {0.1, 0.1, 0.2}};
  int k = 0;
  for (size_t i : {a, b, m}) {
    bite.push_back(qv_json::Value::array({on_bite[i][0], on_bite[i][1], on_bite[i][2]}));
    at.push_back(qv_json::Value::array(
        {on_arch[i][0] + jitter[k][0], on_arch[i][1] + jitter[k][1], on_arch[i][2] + jitter[k][2]}));
    ++k;
  }
  return {at, bite};
}

}  // namespace qva_testkit::bite_case
