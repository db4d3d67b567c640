#pragma once
// The scan-like fixtures as seeding input, and how a seeding result is
// scored against their truth.
#include <map>
#include <vector>

#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/reconstruct/geom.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::autoseed::fixture {

struct Scan {
  std::vector<Vec3> v;
  std::vector<Tri> f;
};

inline Scan from_mesh(const qv_mesh::TriMesh& m) {
  Scan s;
  s.v.reserve(m.vertices.size());
  for (const auto& p : m.vertices) s.v.push_back({p[0], p[1], p[2]});
  for (const auto& f : m.faces) s.f.push_back({f[0], f[1], f[2]});
  return s;
}

struct Score {
  size_t truth = 0;          // teeth present in the fixture
  size_t right = 0;          // of them, found with their own number on their own crown
  size_t extra = 0;          // seeds whose number is not a tooth of the fixture
  double worst_mm = 0.0;     // largest distance of a right seed from its truth seed
};

inline Score score(const qva_testkit::ArchFixture& fx, const Scan& scan, const std::vector<Seed>& seeds) {
  const auto tree = reconstruct::geom::KdTree::create(scan.v);
  const auto& labels = *fx.mesh.vertex_labels;
  std::map<uint8_t, Vec3> found;
  Score s;
  for (const Seed& sd : seeds) found[sd.fdi.get()] = sd.position;
  for (const Seed& t : fx.seeds) {
    ++s.truth;
    auto it = found.find(t.fdi.get());
    if (it == found.end()) continue;
    const auto nv = tree.nearest(it->second);
    if (!nv || labels[nv->first] != t.fdi.get()) continue;
    ++s.right;
    s.worst_mm = std::max(s.worst_mm, norm(sub(it->second, t.position)));
    found.erase(it);
  }
  for (const auto& [f, p] : found) {
    bool in_truth = false;
    for (const Seed& t : fx.seeds) in_truth = in_truth || t.fdi.get() == f;
    s.extra += in_truth ? 0 : 1;
  }
  return s;
}

}  // namespace qva_algo::autoseed::fixture
