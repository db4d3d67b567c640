/*
 * Builds a demo arch for each jaw, seeds it automatically and prints each seed beside the nearest
 * true tooth with its distance. The one condition is that seeding succeeds; the distances and
 * tooth numbers are there to be read, not asserted.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/demo.hpp"

namespace qva_algo::autoseed {
namespace {

struct Scan {
  std::vector<Vec3> v;
  std::vector<Tri> f;
};
Scan from_mesh(const qv_mesh::TriMesh& m) {
  Scan s;
  for (const auto& p : m.vertices) s.v.push_back({p[0], p[1], p[2]});
  for (const auto& f : m.faces) s.f.push_back({f[0], f[1], f[2]});
  return s;
}

TEST(AutoseedDemo, Explore) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    demo::Params dp;
    dp.arch = arch;
    const auto d = demo::run(dp);
    const Scan s = from_mesh(d.mesh);
    // The arch is passed in, so the seeding does not have to find out which jaw it has.
    auto r = run({s.v, s.f, arch, false}, Params{});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::printf("arch %d: %zu seeds, scale %g cost %g\n", int(arch), r->seeds.size(), r->diagnostics.scale,
                r->diagnostics.cost);
    for (const auto& sd : r->seeds) {
      double best = 1e9;
      int bf = 0;
      for (const auto& t : d.seeds) {
        const double dd = norm(sub(t.position, sd.position));
        // The strict comparison keeps the first of two equally near teeth.
        if (dd < best) {
          best = dd;
          bf = t.fdi.get();
        }
      }
      std::printf("  %d -> nearest truth %d at %.2f\n", sd.fdi.get(), bf, best);
    }
    if (r->diagnostics.checked) std::printf("  checked: %s\n", to_json(*r->diagnostics.checked).dump().c_str());
  }
}

}  // namespace
}  // namespace qva_algo::autoseed
