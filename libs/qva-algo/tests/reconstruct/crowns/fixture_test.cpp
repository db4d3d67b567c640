// Every crown of the fused scan-like fixture closed into a solid tooth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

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
  std::vector<uint16_t> labels;
  std::map<qv_case::Fdi, geom::Vec3> axes;

  LabelledArch arch() const { return {vertices, faces, labels, axes}; }
};

Scan scan_of(const qva_testkit::ArchFixture& f) {
  Scan s;
  for (const auto& v : f.mesh.vertices) s.vertices.push_back({v[0], v[1], v[2]});
  s.faces.assign(f.mesh.faces.begin(), f.mesh.faces.end());
  s.labels = *f.mesh.vertex_labels;
  for (const auto& [fdi, t] : f.teeth) s.axes[fdi] = t.frame.pose.apply_vector({0, 0, 1});
  return s;
}

enum class Variant { Upper, Lower, Crowded };

// Built and closed once per process.
struct Closed {
  Scan scan;
  ReconstructResult<ClosedTeeth> teeth;
};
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
  Closed c{std::move(s), {}};
  c.teeth = run(c.scan.arch(), Params::defaults());
  return cache.emplace(v, std::move(c)).first->second;
}

class FixtureCrowns : public ::testing::TestWithParam<Variant> {};

TEST_P(FixtureCrowns, EveryCrownClosesIntoASolid) {
  const Closed& c = closed(GetParam());
  ASSERT_TRUE(c.teeth.has_value()) << c.teeth.error().message();
  ASSERT_EQ(c.teeth->size(), c.scan.axes.size());
  const auto edges = geom::unique_edges(c.scan.faces);
  for (const auto& [fdi, t] : *c.teeth) {
    SCOPED_TRACE(fdi.to_string());
    std::vector<qv_mesh::Vec3f> vf;
    for (const auto& v : t.vertices)
      vf.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    const auto st = qv_mesh::solid_topology(qv_mesh::TriMesh(vf, t.faces));
    EXPECT_EQ(st.boundary_edges, 0u);
    EXPECT_EQ(st.non_manifold_edges, 0u);
    EXPECT_EQ(st.components, 1u);
    ASSERT_TRUE(st.genus.has_value());
    EXPECT_EQ(*st.genus, 0);
    EXPECT_GT(geom::signed_volume(t.vertices, t.faces).value(), 0.0);
    EXPECT_EQ(geom::self_intersections(t.vertices, t.faces).value(), 0u);
    EXPECT_EQ(t.info.crossing_faces, 0u);
    // The scanned crown outside the rebuilt parts stays where it was.
    const Patch p = crown_patch(c.scan.vertices, c.scan.faces, c.scan.labels, edges, fdi.get());
    ASSERT_EQ(p.points.size(), t.info.crown_vertices);
    ASSERT_EQ(t.info.closing_axis, 0u);
    const ClosedCrown cc =
        close_crown(p, closing_axes(p, c.scan.axes.at(fdi))[0], Params::defaults(), neighbour_points(c.scan.arch(), p, fdi.get()));
    EXPECT_EQ(cc.vertices, t.vertices);
    double worst = 0;
    size_t far = 0;
    for (size_t i = 0; i < p.points.size(); ++i) {
      if (cc.rebuilt[i]) continue;
      ++far;
      const auto& a = p.points[i];
      const auto& b = t.vertices[i];
      worst = std::max(worst, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    EXPECT_GT(far, p.points.size() / 4);
    EXPECT_LE(worst, 0.02);
    std::printf("%s crown %zu fill %zu bridge %zu thin %zu axis %zu cross %zu convex %zu despiked %zu sharp %zu contact %zu tapered %zu handles %zu | kept %zu worst %.4f\n",
                fdi.to_string().c_str(), (size_t)t.info.crown_vertices, (size_t)t.info.fill_vertices,
                (size_t)t.info.bridge_vertices, (size_t)t.info.thin_vertices, (size_t)t.info.closing_axis,
                (size_t)t.info.crossing_faces, (size_t)t.info.convex_held, (size_t)t.info.despiked,
                (size_t)t.info.sharp_left, (size_t)t.info.contact_filled, (size_t)t.info.tapered,
                (size_t)t.info.handles_cut, far, worst);
  }
}

INSTANTIATE_TEST_SUITE_P(Arches, FixtureCrowns, ::testing::Values(Variant::Upper, Variant::Lower, Variant::Crowded));

}  // namespace
