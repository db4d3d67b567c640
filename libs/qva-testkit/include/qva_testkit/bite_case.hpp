#pragma once
// Cases of the bite commands: the fixture pair as the two arch scans of a
// case, with their tooth colours, marks and truth tooth frames, and the
// buccal bite scan cut from the pair in its own scanner coordinates.
//
// Test support only: linked by tests and benchmarks, never by a program.
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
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

}  // namespace qva_testkit::bite_case
