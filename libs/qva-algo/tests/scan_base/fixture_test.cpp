// The open scan-like fixture arches closed on a flat base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "admesh.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::scan_base;
using qva_testkit::Arch;
using qv_mesh::Vec3f;
using scan_base_test::admesh;

// Closes each test arch with a 3 mm base and checks the result three ways: by the counts stored in
// Based, by a fresh topology count on the mesh, and by admesh where it gives a report. The arch
// name is streamed into the checks so that a failure tells which arch broke.
TEST(ScanBaseFixture, OpenArchesCloseIntoOneSolid) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const auto& fixture = qva_testkit::test_arch(arch);
    const TriMesh& scan = fixture.mesh;
    const char* name = arch == Arch::Upper ? "upper" : "lower";
    ASSERT_TRUE(is_open(scan)) << name;
    const auto dir = occlusal_direction(scan);
    ASSERT_TRUE(dir) << name;
    EXPECT_GT((*dir)[2], 0.9) << name;  // the fixtures have z occlusal

    // The answer has two layers: the outer result is a value or an error, and the inner optional
    // is empty when the scan needs no base. Both must hold something before the double dereference
    // below.
    auto r = make_base(scan, *dir, 3.0);
    ASSERT_TRUE(r && *r) << name;
    const Based& b = **r;
    const auto topo = qv_mesh::solid_topology(b.mesh);
    EXPECT_EQ(topo.boundary_edges, 0u) << name;
    EXPECT_EQ(topo.non_manifold_edges, 0u) << name;
    EXPECT_EQ(topo.flipped_edges, 0u) << name;
    EXPECT_EQ(topo.components, 1u) << name;
    EXPECT_EQ(b.open_after, 0u) << name;
    EXPECT_EQ(b.nonmanifold_after, 0u) << name;
    EXPECT_GT(b.open_edges, 0u) << name;
    EXPECT_EQ(b.dropped_faces, 0u) << name;
    const double volume = signed_volume(b.mesh);
    EXPECT_GT(volume, 0.0) << name;
    // Two separate volume computations must agree to one part in a million; the tolerance scales
    // with the volume because the arches differ in size.
    EXPECT_NEAR(topo.volume, volume, 1e-6 * volume) << name;

    // The base plane lies the height below the scan's lowest point.
    double low = 1e300;
    // Heights are measured along the unit direction, so a direction of another length cannot
    // stretch the 3.0 subtracted below.
    for (const Vec3f& p : scan.vertices) low = std::min(low, dot(normalize(*dir), Vec3{p[0], p[1], p[2]}));
    EXPECT_NEAR(b.level, low - 3.0, 1e-9) << name;

    // Labels carried over, zero on everything added.
    ASSERT_TRUE(b.mesh.vertex_labels && b.mesh.face_labels) << name;
    // Scan vertices keep their indices at the front and added ones follow, so comparing i with the
    // scan's vertex count tells the two apart. Faces are laid out the same way.
    for (size_t i = 0; i < b.mesh.vertices.size(); ++i)
      ASSERT_EQ((*b.mesh.vertex_labels)[i], i < scan.vertices.size() ? (*scan.vertex_labels)[i] : 0) << name << i;
    for (size_t f = 0; f < b.mesh.faces.size(); ++f)
      ASSERT_EQ((*b.mesh.face_labels)[f], f < scan.faces.size() ? (*scan.face_labels)[f] : 0) << name << f;
    // The record holds how much of the closed mesh came from the scan; cutting back to it must
    // give the input exactly, attributes included.
    const auto part = open_part(b.mesh, b.record);
    ASSERT_TRUE(part) << name;
    EXPECT_TRUE(*part == scan) << name;

    // Without a report these checks are skipped and the test rests on the ones above.
    if (const auto report = admesh(b.mesh)) {
      EXPECT_EQ(report->faults(), "") << name << "\n" << report->text;
      EXPECT_EQ(report->value("Number of parts"), 1) << name << "\n" << report->text;
      EXPECT_NEAR(report->value("Volume"), volume, 1e-3 * volume) << name;
      std::printf("%s: %zu faces -> %zu, open edges %zu -> %llu, non-manifold %llu, volume %.1f mm3 (admesh %.1f)\n",
                  name, scan.faces.size(), b.mesh.faces.size(), b.open_edges,
                  (unsigned long long)topo.boundary_edges, (unsigned long long)topo.non_manifold_edges, volume,
                  report->value("Volume"));
    }
  }
}

TEST(ScanBaseFixture, RaggedBorderWithIslandsAndABasedScan) {
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const char* name = arch == Arch::Upper ? "upper" : "lower";
    qva_testkit::ArchParams p;
    p.arch = arch;
    p.ragged_border = true;
    const auto fixture = qva_testkit::make_arch(p);
    ASSERT_TRUE(fixture) << fixture.error().message();
    const TriMesh& scan = fixture->mesh;
    // Pieces are counted before closing, as the expected count afterwards: bases must neither
    // merge islands nor lose them.
    const auto pieces = qv_mesh::solid_topology(scan).components;
    ASSERT_GT(pieces, 1u) << name;  // the islands

    const auto dir = occlusal_direction(scan);
    ASSERT_TRUE(dir) << name;
    auto r = make_base(scan, *dir, 3.0);
    ASSERT_TRUE(r && *r) << name;
    const Based& b = **r;
    const auto topo = qv_mesh::solid_topology(b.mesh);
    EXPECT_EQ(topo.boundary_edges, 0u) << name;
    EXPECT_EQ(topo.non_manifold_edges, 0u) << name;
    EXPECT_EQ(topo.flipped_edges, 0u) << name;
    EXPECT_EQ(topo.components, pieces) << name;  // every island closed on its own
    EXPECT_EQ(b.open_after, 0u) << name;
    EXPECT_EQ(b.nonmanifold_after, 0u) << name;
    EXPECT_GT(signed_volume(b.mesh), 0.0) << name;
    const auto part = open_part(b.mesh, b.record);
    ASSERT_TRUE(part) << name;
    EXPECT_TRUE(*part == scan) << name;
    if (const auto report = admesh(b.mesh)) {
      EXPECT_EQ(report->faults(), "") << name << "\n" << report->text;
      EXPECT_EQ(report->value("Number of parts"), double(pieces)) << name << "\n" << report->text;
      std::printf("%s ragged: %zu faces in %llu pieces, open edges %zu -> %llu, non-manifold %llu, volume %.1f mm3\n",
                  name, scan.faces.size(), (unsigned long long)pieces, b.open_edges,
                  (unsigned long long)topo.boundary_edges, (unsigned long long)topo.non_manifold_edges,
                  signed_volume(b.mesh));
    }

    // A scan that came based already needs nothing.
    p.ragged_border = false;
    // The parameters are reused with only the border and closed flags changed, so this is the same
    // arch, and the direction found on the open scan is passed again.
    p.closed = true;
    const auto based = qva_testkit::make_arch(p);
    ASSERT_TRUE(based) << based.error().message();
    EXPECT_FALSE(is_open(based->mesh)) << name;
    // Success with an empty optional is expected here, which is not the same as an error.
    EXPECT_EQ(*make_base(based->mesh, *dir, 3.0), std::nullopt) << name;
  }
}

// An open scan stored upside down and tilted by 30 degrees: the occlusal
// direction still points from the gum to the teeth, so the base is made
// under the teeth and not over the crowns.
TEST(ScanBaseFixture, UpsideDownTiltedScanGetsItsBaseUnderTheTeeth) {
  const double a = 30.0 * 3.14159265358979323846 / 180.0;
  // Half turn about x, then 30 degrees about y; rows of the rotation.
  const Vec3 rx{std::cos(a), 0.0, -std::sin(a)}, ry{0.0, -1.0, 0.0}, rz{-std::sin(a), 0.0, -std::cos(a)};
  const auto rot = [&](const Vec3& p) { return Vec3{dot(rx, p), dot(ry, p), dot(rz, p)}; };
  // The tooth direction z becomes (-sin a, 0, -cos a), about (-0.5, 0, -0.866). It is known from
  // the rotation alone and so can judge the computed direction.
  const Vec3 occlusal = rot({0.0, 0.0, 1.0});
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    const char* name = arch == Arch::Upper ? "upper" : "lower";
    // A copy, since the vertices are turned in place. The transform is a pure rotation without
    // mirroring, so the faces keep their outward winding.
    TriMesh scan = qva_testkit::test_arch(arch).mesh;
    for (Vec3f& v : scan.vertices) {
      const Vec3 q = rot({v[0], v[1], v[2]});
      v = {float(q[0]), float(q[1]), float(q[2])};
    }
    const auto dir = occlusal_direction(scan);
    ASSERT_TRUE(dir) << name;
    EXPECT_GT(dot(*dir, occlusal), 0.9) << name;
    auto r = make_base(scan, *dir, 3.0);
    ASSERT_TRUE(r && *r) << name;
    const Based& b = **r;
    ASSERT_TRUE(scan.vertex_labels) << name;
    // Both start at the far end of the range, so the first vertex that qualifies replaces them.
    double teeth_low = 1e300, base_high = -1e300;
    size_t on_base = 0;
    for (size_t i = 0; i < b.mesh.vertices.size(); ++i) {
      const Vec3 p{b.mesh.vertices[i][0], b.mesh.vertices[i][1], b.mesh.vertices[i][2]};
      if (i < scan.vertices.size() && (*scan.vertex_labels)[i] != 0) teeth_low = std::min(teeth_low, dot(occlusal, p));
      // Only added vertices on the base plane count, as filling a hole may add others higher up.
      // The slack of 1e-3 covers positions stored as floats.
      if (i >= scan.vertices.size() && std::abs(dot(normalize(*dir), p) - b.level) < 1e-3) {
        base_high = std::max(base_high, dot(occlusal, p));
        ++on_base;
      }
    }
    // With no vertex on the plane, base_high would stay at -1e300 and the next check would pass
    // without testing anything.
    ASSERT_GT(on_base, 0u) << name;
    EXPECT_LT(base_high, teeth_low) << name;
    EXPECT_GT(signed_volume(b.mesh), 0.0) << name;
  }
}

}  // namespace
