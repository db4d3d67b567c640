/*
 * Checks generated single arches: their surface topology, labels, seeds and tooth frames, their
 * repeatability, and the refusal of bad parameters. The first two tests read the fixtures from
 * test_arch, while the others call make_arch with their own parameters. Failures in the loops over
 * both arches are told apart by a trace where one is set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_testkit;

const Arch kArches[] = {Arch::Upper, Arch::Lower};

// One connected open surface with one border and nothing non-manifold.
void expect_open_surface(const qv_mesh::TriMesh& m) {
  const qv_mesh::SolidTopology t = qv_mesh::solid_topology(m);
  EXPECT_EQ(t.components, 1u);
  EXPECT_GT(t.boundary_edges, 0u);
  EXPECT_EQ(t.non_manifold_edges, 0u);
  EXPECT_EQ(t.flipped_edges, 0u);
  EXPECT_EQ(t.degenerate_faces, 0u);
  EXPECT_FALSE(t.genus);
  EXPECT_EQ(m.boundary_loops().size(), 1u);
}

TEST(TestArch, IsOneOpenWeldedSurface) {
  for (Arch arch : kArches) {
    const ArchFixture& f = test_arch(arch);
    SCOPED_TRACE(arch == Arch::Upper ? "upper" : "lower");
    EXPECT_LE(f.mesh.faces.size(), kTestFaces);
    // The generator may fall short of the budget by at most 5 percent but may not exceed it: a
    // budget of 100,000 allows 95,000 to 100,000 faces.
    EXPECT_GE(f.mesh.faces.size(), kTestFaces * 95 / 100);
    ASSERT_TRUE(f.mesh.check());
    expect_open_surface(f.mesh);
  }
}

TEST(TestArch, LabelsSeedsAndFrames) {
  for (Arch arch : kArches) {
    const ArchFixture& f = test_arch(arch);
    SCOPED_TRACE(arch == Arch::Upper ? "upper" : "lower");
    ASSERT_EQ(f.seeds.size(), 14u);
    ASSERT_EQ(f.teeth.size(), 14u);
    const LabelReport r = label_report(f);
    // As many regions as labels means that no label is split into separate patches.
    EXPECT_EQ(r.vertex_regions, r.labels);
    EXPECT_EQ(r.face_regions, r.labels);
    // Fourteen teeth plus 0 for the gum.
    EXPECT_EQ(r.labels, 15u);
    EXPECT_TRUE(r.seeds_inside);
    for (const auto& [fdi, t] : f.teeth) {
      // The long axis points occlusally; the cervical centre lies below the seed.
      const qva_algo::Vec3 z = t.frame.pose.apply_vector({0, 0, 1});
      // For a unit axis, a z part above 0.9 means a tilt of less than about 26 degrees.
      EXPECT_GT(z[2], 0.9) << fdi.get();
      EXPECT_LT(t.frame.pose.t[2], t.malposition.position[2] - 3.0) << fdi.get();
    }
  }
}

}  // namespace

namespace {

using namespace qva_testkit;

TEST(TestArch, SameBytesOnAnyThreadCount) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    ArchParams p;
    p.arch = arch;
    p.seed = 5;
    const auto runs = qv_jobs::under_thread_counts([&] { return *make_arch(p); });
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // Another seed must move the vertices; otherwise the equalities above would hold even for a
    // generator that ignores its seed.
    p.seed = 6;
    EXPECT_NE(make_arch(p)->mesh.vertices, runs[0].mesh.vertices);
  }
}

TEST(TestArch, RefusesOutOfRangeParameters) {
  ArchParams p;
  // One step outside each limit, so a bound that is off by one shows up.
  p.target_faces = kMaxFaces + 1;
  EXPECT_EQ(make_arch(p).error().kind, FixtureErrorKind::FaceBudget);
  p.target_faces = kMinFaces - 1;
  EXPECT_EQ(make_arch(p).error().kind, FixtureErrorKind::FaceBudget);
  // Restores a valid face budget, so that the tooth is the sole reason left for refusal.
  p = ArchParams{};
  p.missing = {*Fdi::try_from(31)};  // a lower tooth in the upper arch
  EXPECT_EQ(make_arch(p).error().kind, FixtureErrorKind::ToothNotInArch);
  p.missing = {*Fdi::try_from(18)};  // no third molars asked for
  EXPECT_EQ(make_arch(p).error().kind, FixtureErrorKind::ToothNotInArch);
}

}  // namespace
