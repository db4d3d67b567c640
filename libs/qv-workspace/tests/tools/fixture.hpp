#pragma once
// A tiny three-scan case whose coordinates the tests can write out by
// hand: an upper strip labelled 11 / gum / 21, a lower strip and a bite
// scan, all with identity poses, and tooth marks where a test puts them.
#include <memory>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_workspace/view/scene.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::tools_test {

using qv_case::CaseState;
using qv_case::ScanRole;

// Where the tools tests look from.
inline constexpr qv_viewport::Vec3 kEye{0, 0, 20};

struct Tiny {
  std::shared_ptr<const CaseState> state;
  std::vector<uint64_t> ids;  // view identifiers: upper, lower, bite
};

// Six vertices along x per strip: x = 0, 1.5, 3, ... at y 0 and 1.
inline qv_mesh::TriMesh strip(float z) {
  qv_mesh::TriMesh m;
  for (int i = 0; i < 6; ++i) {
    m.vertices.push_back({1.5f * float(i), 0.0f, z});
    m.vertices.push_back({1.5f * float(i), 1.0f, z});
  }
  for (uint32_t i = 0; i + 1 < 6; ++i) {
    m.faces.push_back({2 * i, 2 * i + 2, 2 * i + 1});
    m.faces.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
  }
  return m;
}

inline Tiny tiny_case(std::vector<qva_model::Seed> seeds = {}, bool with_aligners = true, bool labelled = true,
                      std::vector<ScanRole> roles = {ScanRole::Upper, ScanRole::Lower, ScanRole::Bite}) {
  CaseState c{qv_case::Case::make("TINY")};
  qva_model::AlignersState s;
  Tiny out;
  const char* uuids[] = {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                         "33333333-3333-4333-8333-333333333333"};
  for (size_t i = 0; i < roles.size(); ++i) {
    qv_case::Scan scan;
    scan.id = *qv_json::Uuid::parse(uuids[i]);
    scan.role = roles[i];
    qv_mesh::TriMesh m = strip(roles[i] == ScanRole::Upper ? 5.0f : 0.0f);
    scan.mesh = c.blobs.insert(m);
    if (labelled && roles[i] != ScanRole::Bite) {
      qv_mesh::TriMesh l = m;
      std::vector<uint16_t> labels(m.vertices.size(), 0);
      const uint16_t a = roles[i] == ScanRole::Upper ? 11 : 41, b = roles[i] == ScanRole::Upper ? 21 : 31;
      for (size_t v = 0; v < 4; ++v) labels[v] = a;
      for (size_t v = 8; v < 12; ++v) labels[v] = b;
      l.vertex_labels = labels;
      s.labels[roles[i]] = c.blobs.insert(l);
    }
    c.case_.scans.push_back(scan);
    out.ids.push_back(ids::scan_id(scan.id));
  }
  s.seeds = std::move(seeds);
  if (with_aligners) c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
  out.state = std::make_shared<const CaseState>(std::move(c));
  return out;
}

inline qva_model::Seed seed(uint8_t fdi, double x, double y, double z) {
  return qva_model::Seed{*qv_case::Fdi::try_from(fdi), {x, y, z}};
}

// A pick on corner 0 of the face (bary 1, 0, 0) at the given view point.
inline qv_viewport::Pick pick(uint64_t entry, uint32_t face, qv_viewport::Vec3 p) {
  qv_viewport::Pick k;
  k.entry = entry;
  k.face = face;
  k.point = p;
  k.bary = {1, 0, 0};
  return k;
}

}  // namespace qv_workspace::tools_test
