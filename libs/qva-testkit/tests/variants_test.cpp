/*
 * Checks the optional features of make_arch one by one: missing and additional teeth, malposition,
 * a tall heel, a closed base, a ragged border and a duplicated seam. Each test sets its
 * parameters, builds through a shared helper and examines topology, labels or seeds. Several
 * compare with a plain arch or with the demonstration's own draws, so that the effect of one
 * option stands apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qv_mesh/solid.hpp"
#include "qva_algo/demo.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_testkit;
namespace demo = qva_algo::demo;

Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

ArchFixture build(const ArchParams& p) {
  auto f = make_arch(p);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. The message is evaluated only on failure, when error() exists.
  EXPECT_TRUE(f) << f.error().message();
  return f ? *f : ArchFixture{};
}

// Distinct vertex labels including 0 for gum, so a complete arch has one more than its teeth.
std::set<uint16_t> labels_of(const ArchFixture& f) {
  return {f.mesh.vertex_labels->begin(), f.mesh.vertex_labels->end()};
}

float max_gum_z(const ArchFixture& f) {
  float z = -1e9f;
  for (size_t i = 0; i < f.mesh.vertices.size(); ++i)
    if ((*f.mesh.vertex_labels)[i] == 0) z = std::max(z, f.mesh.vertices[i][2]);
  return z;
}

// Variants that stay one open surface with connected labels and seeds
// inside their teeth.
TEST(ArchVariants, OpenSurfacesWithTheirTeeth) {
  struct Case {
    const char* name;
    ArchParams p;
    std::vector<int> absent, present;
    size_t teeth;
  };
  std::vector<Case> cases;
  {
    ArchParams p;
    p.missing = {fdi(14), fdi(26)};
    // Two of the usual 14 teeth are gone, leaving 12. The neighbours of each gap are listed as
    // present to show that only the named teeth disappear.
    cases.push_back({"missing teeth", p, {14, 26}, {13, 15, 25, 27}, 12});
  }
  {
    ArchParams p;
    p.arch = Arch::Lower;
    p.third_molars = true;
    // One third molar on each side makes 16.
    cases.push_back({"third molars", p, {}, {38, 48}, 16});
  }
  {
    ArchParams p;
    p.malposition = demo::Severity::Severe;
    p.seed = 3;
    cases.push_back({"severe malposition", p, {}, {11, 21}, 14});
  }
  {
    ArchParams p;
    p.arch = Arch::Lower;
    p.tall_heel = true;
    cases.push_back({"tall heel", p, {}, {37, 47}, 14});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArchFixture f = build(c.p);
    const qv_mesh::SolidTopology t = qv_mesh::solid_topology(f.mesh);
    EXPECT_EQ(t.components, 1u);
    EXPECT_EQ(t.non_manifold_edges, 0u);
    EXPECT_EQ(t.flipped_edges, 0u);
    EXPECT_EQ(t.degenerate_faces, 0u);
    EXPECT_EQ(f.mesh.boundary_loops().size(), 1u);
    EXPECT_LE(f.mesh.faces.size(), c.p.target_faces);
    EXPECT_EQ(f.seeds.size(), c.teeth);
    EXPECT_EQ(f.teeth.size(), c.teeth);
    const auto labels = labels_of(f);
    // The additional label is the gum's.
    EXPECT_EQ(labels.size(), c.teeth + 1);
    for (int a : c.absent) EXPECT_FALSE(labels.count(uint16_t(a))) << a;
    for (int a : c.present) EXPECT_TRUE(labels.count(uint16_t(a))) << a;
    const LabelReport r = label_report(f);
    // Each label in use has at least one region, so equal counts mean that each has exactly one.
    EXPECT_EQ(r.vertex_regions, r.labels);
    EXPECT_EQ(r.face_regions, r.labels);
    EXPECT_TRUE(r.seeds_inside);
  }
}

TEST(ArchVariants, MalpositionIsTheDemonstrationsDraws) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    ArchParams p;
    p.arch = arch;
    p.malposition = demo::Severity::Moderate;
    p.seed = 11;
    const ArchFixture f = build(p);
    // The same arch, severity and seed go to the demonstration generator, whose result serves as
    // the reference here.
    demo::Params d;
    d.arch = arch;
    d.severity = demo::Severity::Moderate;
    d.seed = 11;
    const demo::DemoArch a = demo::run(d);
    // Equal counts first, so that looking up each reference tooth below also covers all the teeth
    // of the fixture.
    ASSERT_EQ(f.teeth.size(), a.truth.size());
    for (const auto& [n, t] : a.truth) EXPECT_EQ(f.teeth.at(n).malposition, t) << n.get();
    // The ideal arch: no rotation, shift or rise.
    p.malposition.reset();
    for (const auto& [n, t] : build(p).teeth) {
      EXPECT_EQ(t.malposition.rotation_deg, 0.0);
      EXPECT_EQ(t.malposition.shift_mm, 0.0);
      EXPECT_EQ(t.malposition.vertical_mm, 0.0);
    }
  }
}

TEST(ArchVariants, TallHeelRisesBehindTheMolars) {
  ArchParams p;
  p.arch = Arch::Lower;
  // The same parameters and seed are used on both sides, so the heel alone accounts for the
  // difference in height.
  const float plain = max_gum_z(build(p));
  p.tall_heel = true;
  EXPECT_GT(max_gum_z(build(p)), plain + 4.0f);
}

TEST(ArchVariants, ClosedScanIsOneSolid) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    ArchParams p;
    p.arch = arch;
    p.closed = true;
    const ArchFixture f = build(p);
    const qv_mesh::SolidTopology t = qv_mesh::solid_topology(f.mesh);
    // Genus 0 with no border and one component is a closed surface without handles, like a sphere.
    EXPECT_EQ(t.genus, 0);
    EXPECT_EQ(t.boundary_edges, 0u);
    EXPECT_EQ(t.non_manifold_edges, 0u);
    EXPECT_EQ(t.flipped_edges, 0u);
    EXPECT_EQ(t.degenerate_faces, 0u);
    EXPECT_EQ(t.components, 1u);
    EXPECT_GT(t.volume, 0.0);
    const LabelReport r = label_report(f);
    EXPECT_EQ(r.face_regions, r.labels);
    EXPECT_TRUE(r.seeds_inside);
  }
  ArchParams p;
  // The two options exclude each other, and make_arch must say so rather than drop one.
  p.closed = p.ragged_border = true;
  EXPECT_EQ(make_arch(p).error().kind, FixtureErrorKind::ClosedAndRagged);
}

// Ragged border: the main surface keeps one uneven border, islands of gum
// lie below it, nothing is non-manifold.
TEST(ArchVariants, RaggedBorderWithIslands) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    ArchParams p;
    p.arch = arch;
    p.ragged_border = true;
    const ArchFixture f = build(p);
    const qv_mesh::SolidTopology t = qv_mesh::solid_topology(f.mesh);
    EXPECT_EQ(t.non_manifold_edges, 0u);
    EXPECT_EQ(t.flipped_edges, 0u);
    EXPECT_GT(t.components, 1u);
    const auto parts = f.mesh.connected_components();  // faces, largest first
    ASSERT_GT(parts.size(), 1u);
    // Part 0 is the main surface; the rest are islands. The limit is 0.2 percent of the faces, so
    // fewer than 200 in a mesh of 100,000.
    for (size_t i = 1; i < parts.size(); ++i) {
      EXPECT_LT(parts[i].size(), f.mesh.faces.size() / 500);
      for (uint32_t face : parts[i]) EXPECT_EQ((*f.mesh.face_labels)[face], 0) << "island face " << face;
    }
    // One loop per part: the tear leaves neither holes in the main surface nor holes in an island.
    EXPECT_EQ(f.mesh.boundary_loops().size(), parts.size());
    // All 14 teeth and the gum must still be there, so the tear may not take away a whole tooth.
    EXPECT_EQ(labels_of(f).size(), 15u);
    EXPECT_TRUE(label_report(f).seeds_inside);
  }
}

TEST(ArchVariants, DuplicatedSeamWeldsBackToTheSameSurface) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    ArchParams p;
    p.arch = arch;
    const ArchFixture plain = build(p);
    p.duplicated_seam = true;
    const ArchFixture f = build(p);
    // The seam adds copies of vertices and redirects existing faces to them, so the vertex count
    // grows while the face count stays.
    EXPECT_GT(f.mesh.vertices.size(), plain.mesh.vertices.size());
    EXPECT_EQ(f.mesh.faces.size(), plain.mesh.faces.size());
    // By index the seam is open; welded by position it is the plain arch.
    auto border = [](const qv_mesh::TriMesh& m) {
      // Total length of all border loops, which the two unjoined sides of the seam make longer.
      size_t n = 0;
      for (const auto& loop : m.boundary_loops()) n += loop.size();
      return n;
    };
    EXPECT_GT(border(f.mesh), border(plain.mesh));
    EXPECT_EQ(qv_mesh::solid_topology(f.mesh), qv_mesh::solid_topology(plain.mesh));
  }
}

}  // namespace
