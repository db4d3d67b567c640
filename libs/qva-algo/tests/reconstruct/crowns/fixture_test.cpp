// Every crown of the fused scan-like fixture closed into a solid tooth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "../../scan_base/admesh.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::reconstruct;
using qva_algo::anatomy::Arch;

struct Scan {
  std::vector<geom::Vec3> vertices;
  std::vector<geom::Face> faces;
  // One label per vertex, in the same order as vertices.
  std::vector<uint16_t> labels;
  // The keys decide which teeth run closes; labelled teeth without an entry stay in the mesh as
  // neighbours.
  std::map<qv_case::Fdi, geom::Vec3> axes;

  LabelledArch arch() const { return {vertices, faces, labels, axes}; }
};

// Needs a fixture that carries vertex labels, because the optional is dereferenced unchecked. The
// z direction goes through apply_vector, as a direction and not as a point.
Scan scan_of(const qva_testkit::ArchFixture& f) {
  Scan s;
  for (const auto& v : f.mesh.vertices) s.vertices.push_back({v[0], v[1], v[2]});
  s.faces.assign(f.mesh.faces.begin(), f.mesh.faces.end());
  s.labels = *f.mesh.vertex_labels;
  for (const auto& [fdi, t] : f.teeth) s.axes[fdi] = t.frame.pose.apply_vector({0, 0, 1});
  return s;
}

// Crowded is a lower arch too, built with moderate malposition.
enum class Variant { Upper, Lower, Crowded };

// The sanitiser tree closes one tooth per arch, the optimised tree every one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSample = true;
#else
constexpr bool kSample = false;
#endif

// Keeps the first tooth in map order whose last digit is kind: 6 matches 36, as 36 % 10 = 6. Only
// the axes shrink; mesh and labels stay whole, so the tooth is closed among the same neighbours.
// Without a match no tooth is left.
void sample(Scan& s, unsigned kind) {
  std::map<qv_case::Fdi, geom::Vec3> one;
  for (const auto& [fdi, a] : s.axes)
    if (fdi.get() % 10 == kind && one.empty()) one.emplace(fdi, a);
  s.axes = std::move(one);
}

// Built and closed once per process.
struct Closed {
  Scan scan;
  ReconstructResult<ClosedTeeth> teeth;
};
// The lock is held while an arch is built and closed, so a second caller waits instead of
// repeating the work. The returned reference stays valid because std::map does not move its
// elements when others are added.
const Closed& closed(Variant v) {
  static std::mutex lock;
  static std::map<Variant, Closed> cache;
  std::lock_guard g(lock);
  auto it = cache.find(v);
  if (it != cache.end()) return it->second;
  Scan s;
  if (v == Variant::Crowded) {
    qva_testkit::ArchParams p;
    p.arch = Arch::Lower;
    p.malposition = qva_algo::demo::Severity::Moderate;
    s = scan_of(*qva_testkit::make_arch(p));
  } else {
    s = scan_of(qva_testkit::test_arch(v == Variant::Upper ? Arch::Upper : Arch::Lower));
  }
  // The samples differ in tooth kind, so the three variants together still cover an incisor, a
  // molar and a premolar.
  if (kSample) sample(s, v == Variant::Upper ? 1 : v == Variant::Lower ? 6 : 4);
  Closed c{std::move(s), {}};
  c.teeth = run(c.scan.arch(), Params::defaults());
  return cache.emplace(v, std::move(c)).first->second;
}

class FixtureCrowns : public ::testing::TestWithParam<Variant> {};

// Every tooth solid, genus 0, without crossing faces, admesh agreeing; the
// scanned crown outside the rebuilt parts (free set and margin band) kept.
TEST_P(FixtureCrowns, EveryCrownClosesIntoASolid) {
  const Closed& c = closed(GetParam());
  ASSERT_TRUE(c.teeth.has_value()) << c.teeth.error().message();
  // One closed tooth for each axis, so that no tooth can be dropped silently.
  ASSERT_EQ(c.teeth->size(), c.scan.axes.size());
  const auto edges = geom::unique_edges(c.scan.faces);
  // The map has no access by index, which the parallel loop needs. The pointers refer into the
  // cached result, which outlives the test.
  const std::vector<std::pair<qv_case::Fdi, const ClosedTooth*>> list = [&] {
    std::vector<std::pair<qv_case::Fdi, const ClosedTooth*>> l;
    for (const auto& [fdi, t] : *c.teeth) l.push_back({fdi, &t});
    return l;
  }();
  // The closing again, directly, for the mask of what it rebuilt: an
  // incisor, a premolar and a molar of each arch.
  struct Kept {
    bool same = false;
    size_t kept = 0;
    double worst = 0;
  };
  // Slot k of the result belongs to list[k], and the checks below rely on that pairing.
  const auto kept = qv_jobs::par_map(list.size(), 1, [&](size_t k) {
    const auto [fdi, t] = list[k];
    const unsigned kind = fdi.get() % 10;
    // For the other kinds, same = true and worst = -1 pass the later checks, and the negative
    // value marks the tooth as not measured.
    if (kind != 1 && kind != 4 && kind != 6) return Kept{true, 0, -1.0};
    const Patch p = crown_patch(c.scan.vertices, c.scan.faces, c.scan.labels, edges, fdi.get());
    const auto axes = closing_axes(p, c.scan.axes.at(fdi));
    // Only the winning axis is tried again, looked up by the index stored in the tooth's info. The
    // list of axes must therefore come out in the same order as in the run.
    const ClosedCrown cc = close_crown(p, axes[t->info.closing_axis], Params::defaults(),
                                       neighbour_points(c.scan.arch(), p, fdi.get()));
    Kept r;
    // The vertices must match exactly. The crown's own points come first in the closed tooth, so
    // index i means the same vertex in p.points, cc.rebuilt and t->vertices.
    r.same = cc.vertices == t->vertices && p.points.size() == t->info.crown_vertices;
    for (size_t i = 0; i < p.points.size(); ++i) {
      // Rebuilt vertices are meant to move, so only the others count towards the largest shift.
      if (cc.rebuilt[i]) continue;
      ++r.kept;
      const auto& a = p.points[i];
      const auto& b = t->vertices[i];
      r.worst = std::max(r.worst, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    return r;
  });
  for (size_t k = 0; k < list.size(); ++k) {
    const auto [fdi, tp] = list[k];
    const ClosedTooth& t = *tp;
    SCOPED_TRACE(fdi.to_string());
    std::vector<qv_mesh::Vec3f> vf;
    for (const auto& v : t.vertices)
      vf.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    // The topology and admesh checks work on single-precision coordinates, while volume and
    // crossings below use the original doubles.
    const qv_mesh::TriMesh mesh(vf, t.faces);
    const auto st = qv_mesh::solid_topology(mesh);
    EXPECT_EQ(st.boundary_edges, 0u);
    EXPECT_EQ(st.non_manifold_edges, 0u);
    EXPECT_EQ(st.components, 1u);
    // Must stop the test here, since the next line dereferences the genus.
    ASSERT_TRUE(st.genus.has_value());
    EXPECT_EQ(*st.genus, 0);
    const double volume = geom::signed_volume(t.vertices, t.faces).value();
    // A positive signed volume shows that the faces are wound outwards; a closed surface turned
    // inside out would give a negative one.
    EXPECT_GT(volume, 0.0);
    EXPECT_EQ(geom::self_intersections(t.vertices, t.faces).value(), 0u);
    EXPECT_EQ(t.info.crossing_faces, 0u);
    // If admesh yields no report, its checks are skipped and the others still stand.
    if (const auto report = scan_base_test::admesh(mesh)) {
      EXPECT_EQ(report->faults(), "") << report->text;
      EXPECT_EQ(report->value("Number of parts"), 1) << report->text;
    }
    EXPECT_TRUE(kept[k].same);
    if (kept[k].worst >= 0) {
      // More than a quarter of the crown must survive as scanned. Otherwise a closing that rebuilt
      // nearly everything would pass the shift limit with hardly any vertex measured.
      EXPECT_GT(kept[k].kept, t.info.crown_vertices / 4);
    }
    EXPECT_LE(kept[k].worst, 0.02);
    const ClosedInfo& i = t.info;
    std::printf(
        "%s: crown %llu fill %llu bridge %llu thin %llu axis %llu crossing %llu convex %llu despiked %llu sharp %llu "
        "contact %llu tapered %llu handles %llu; volume %.1f mm3; scanned vertices kept %zu, moved <= %.4f mm\n",
        fdi.to_string().c_str(), (unsigned long long)i.crown_vertices, (unsigned long long)i.fill_vertices,
        (unsigned long long)i.bridge_vertices, (unsigned long long)i.thin_vertices, (unsigned long long)i.closing_axis,
        (unsigned long long)i.crossing_faces, (unsigned long long)i.convex_held, (unsigned long long)i.despiked,
        (unsigned long long)i.sharp_left, (unsigned long long)i.contact_filled, (unsigned long long)i.tapered,
        (unsigned long long)i.handles_cut, volume, kept[k].kept, kept[k].worst);
  }
}

INSTANTIATE_TEST_SUITE_P(Arches, FixtureCrowns, ::testing::Values(Variant::Upper, Variant::Lower, Variant::Crowded),
                         [](const auto& info) {
                           // Names the instances by arch instead of by number in the test output.
                           return info.param == Variant::Upper   ? std::string("Upper")
                                  : info.param == Variant::Lower ? std::string("Lower")
                                                                 : std::string("Crowded");
                         });

}  // namespace
