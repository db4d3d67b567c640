/*
 * Converts fixture arches into arch models and keeps one large pair for the whole process, shared
 * read-only by the benchmarks that ask for it.
 */
#pragma once
// The bench pair (about 250,000 vertices per arch) as arch models.
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_testkit/pair.hpp"

namespace bench_bite {

using namespace qva_algo;
using namespace qva_algo::occlusion;

inline ArchModel model_of(const qva_testkit::ArchFixture& f) {
  std::vector<Vec3> v;
  v.reserve(f.mesh.vertices.size());
  for (const auto& p : f.mesh.vertices) v.push_back({p[0], p[1], p[2]});
  std::vector<Tri> t;
  t.reserve(f.mesh.faces.size());
  for (const auto& x : f.mesh.faces) t.push_back({x[0], x[1], x[2]});
  // Labels and seeds pass through unchanged, so vertex order must match the fixture's.
  return *ArchModel::create(f.arch, v, std::move(t), *f.mesh.vertex_labels, f.seeds, false);
}

struct BenchPair {
  ArchModel lower;
  ArchModel upper;
};

// The first call builds both models, so call it before the timed loop.
inline const BenchPair& bench_pair() {
  static const BenchPair p = [] {
    qva_testkit::PairParams pp;
    pp.target_faces = qva_testkit::kBenchFaces;
    const auto pair = *qva_testkit::make_pair(pp);
    return BenchPair{model_of(pair.lower), model_of(pair.upper)};
  }();
  return p;
}

}  // namespace bench_bite
