// Pinned digests of the decimator's and the sparse field's outputs. Speed work
// on either kernel must leave every bit of every result as it was; a changed
// digest means a changed result, on any thread count.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "qv_geom/qem.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "scan_support.hpp"
#include "non_finite.hpp"

namespace {

using qv_geom::sdf::CsgOp;
using qv_geom::sdf::SdfGrid;
using qv_mesh::TriMesh;
namespace qem = qv_geom::qem;

using geom_values::kInfd;

// FNV-1a over the bytes of the values given in order.
struct Digest {
  // The running hash. Every call to bytes continues from it, so the digest depends on the order of
  // the values as well as on their contents.
  uint64_t h = 0xcbf29ce484222325ull;
  // Hashes raw memory: 0.0 and -0.0 give different digests although they compare equal, and the
  // result depends on the byte order of the machine.
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  template <class T, class A>
  void vec(const std::vector<T, A>& v) {
    // The length goes in first, so that moving an element from one array to the next changes the
    // digest: {1, 2}, {3} and {1}, {2, 3} hold the same elements in a row. Widening it to 64 bits
    // keeps the digest independent of the size of size_t.
    const uint64_t n = v.size();
    bytes(&n, sizeof n);
    if (!v.empty()) bytes(v.data(), v.size() * sizeof(T));
  }
};

// Covers the mesh, the vertex map, the labels if there are any, the collapse count and the exact
// bits of the largest cost. Reordering these calls changes every pinned decimation digest.
uint64_t digest(const qem::Decimation& d) {
  Digest g;
  g.vec(d.mesh.vertices);
  g.vec(d.mesh.faces);
  g.vec(d.vertex_map);
  if (d.mesh.vertex_labels) g.vec(*d.mesh.vertex_labels);
  const uint64_t c = d.collapses, m = std::bit_cast<uint64_t>(d.max_cost);
  g.bytes(&c, sizeof c);
  g.bytes(&m, sizeof m);
  return g.h;
}

uint64_t digest(const SdfGrid& f) {
  Digest g;
  g.vec(f.store.blocks);
  // Copying into a float vector gives vec the contiguous std::vector it takes, whatever container
  // the store uses.
  std::vector<float> values(f.store.values.begin(), f.store.values.end());
  g.vec(values);
  g.vec(f.store.sorted_tiles());
  g.bytes(&f.band, sizeof f.band);
  return g.h;
}

// The error limit is infinite, so cost does not stop the run before the face count is reached.
qem::DecimateParams face_target(size_t faces) {
  qem::DecimateParams p;
  p.target_faces = faces;
  p.max_error = kInfd;
  p.boundary_weight = 100;
  p.keep_boundary = true;
  return p;
}

// Sets a tolerance instead of a face target and leaves target_faces at its default.
qem::DecimateParams within(double t) {
  qem::DecimateParams p;
  p.tolerance = t;
  p.max_error = kInfd;
  p.boundary_weight = 100;
  p.max_valence = 16;
  p.keep_boundary = true;
  p.keep_labels = true;
  return p;
}

// The settings of scan finishing's decimation step.
qem::DecimateParams finishing(double t) {
  qem::DecimateParams p = within(t);
  // These lines must follow the call to within, as they replace its max_valence of 16 and its
  // keep_labels.
  p.max_valence = 12;
  p.max_normal_angle_deg = 8;
  p.max_edge = 0.3;
  p.keep_labels = false;
  p.check_midpoints = true;
  return p;
}

TriMesh labelled_patch() {
  TriMesh m = scan_test::scan_patch(60, 0.2f, 0.004f, 21);
  std::vector<uint16_t> labels(m.vertices.size());
  // A label border, where there is one, follows x = 9, which gives the runs with keep_labels
  // something to preserve.
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = m.vertices[i][0] < 9.0f ? 11 : 0;
  m.vertex_labels = std::move(labels);
  return m;
}

struct DecimationCase {
  const char* name;
  qem::DecimateParams params;
  uint64_t expected;
};

TEST(KernelDigests, DecimationOutputsAreUnchanged) {
  const TriMesh patch = labelled_patch();
  const TriMesh sphere = geom_test::bumpy_sphere(50, 100, 10.0f, 4);
  const DecimationCase patch_cases[] = {
      {"patch to 1,000 faces", face_target(1000), 0x1aa33d60169a2841ull},
      {"patch within 0.01 mm", within(0.01), 0xb82e1f3a3dcef4c7ull},
      {"patch finishing step", finishing(0.01), 0x95db7b234553692bull},
  };
  const DecimationCase sphere_cases[] = {
      {"sphere to 2,000 faces", face_target(2000), 0xbe0125a541f6c899ull},
  };
  auto check = [](const TriMesh& m, const DecimationCase& c) {
    // One digest per thread count, each compared with the same constant, so a result that varies
    // with scheduling fails even if one of the runs is right. The failure message prints the new
    // digest in hex.
    const auto runs = qv_jobs::under_thread_counts([&] { return digest(*qem::decimate(m, c.params)); });
    for (uint64_t h : runs) EXPECT_EQ(h, c.expected) << c.name << std::hex << " got 0x" << h;
  };
  for (const auto& c : patch_cases) check(patch, c);
  for (const auto& c : sphere_cases) check(sphere, c);
  // The partitioned run of large meshes without a face target, in cells.
  const auto parted = qv_jobs::under_thread_counts([&] {
    // The decimator is moved out of the result that create returns, run once, and then given up to
    // finish as an rvalue, so d must not be used afterwards. It is built inside the callable so
    // that each thread count starts from a fresh one.
    qem::Decimator d = std::move(*qem::Decimator::create(sphere, sphere, within(0.02)));
    d.run_partitioned(kInfd);
    return digest(std::move(d).finish(sphere));
  });
  for (uint64_t h : parted) EXPECT_EQ(h, 0xab07374e985500d8ull) << "partitioned run" << std::hex << " got 0x" << h;
}

TEST(KernelDigests, FieldOutputsAreUnchanged) {
  const TriMesh a = geom_test::bumpy_sphere(40, 80, 4.0f, 7);
  TriMesh b = a;
  // Shifts b by 2.5 along x. Both spheres have a radius of about 4, so they overlap and union,
  // subtract and intersect each give a different solid.
  for (auto& v : b.vertices) v[0] += 2.5f;
  struct Case {
    const char* name;
    std::function<SdfGrid(const SdfGrid&, const SdfGrid&)> make;
    uint64_t expected;
  };
  auto with = [](CsgOp op) {
    // op is captured by value because the returned function outlives this call. It works on a copy
    // of fa, since csg changes the grid in place and the other cases need fa as it was built.
    return [op](const SdfGrid& fa, const SdfGrid& fb) {
      SdfGrid g = fa;
      EXPECT_TRUE(g.csg(fb, op).has_value());
      return g;
    };
  };
  const Case cases[] = {
      {"field of a", [](const SdfGrid& fa, const SdfGrid&) { return fa; }, 0x56e4c4d328c6cba8ull},
      {"union", with(CsgOp::union_op()), 0x40bb8a8a89a4592aull},
      {"subtract", with(CsgOp::subtract_op()), 0x8b7649fec2d68fdfull},
      {"intersect", with(CsgOp::intersect_op()), 0x63aef7e18f8578aull},
      {"smooth union", with(CsgOp::smooth_union(0.8f)), 0xbb048f0143e87562ull},
      {"shell", [](const SdfGrid& fa, const SdfGrid&) { return *fa.shell(-0.3f, 0.0f); }, 0x8fafc049f4e6475ull},
      {"shift", [](const SdfGrid& fa, const SdfGrid&) {
         SdfGrid g = fa;
         EXPECT_TRUE(g.shift(0.1f).has_value());
         return g;
       }, 0x2ca7f5c4892f0730ull},
  };
  const auto runs = qv_jobs::under_thread_counts([&] {
    // The fields are built inside the callable, so from_mesh runs under each thread count along
    // with the operations on its result.
    const SdfGrid fa = *SdfGrid::from_mesh(a, 0.2f, 0.6f), fb = *SdfGrid::from_mesh(b, 0.2f, 0.6f);
    std::vector<uint64_t> out;
    // Keeps the order of cases, which the loop below relies on when it pairs run[i] with cases[i].
    for (const auto& c : cases) out.push_back(digest(c.make(fa, fb)));
    return out;
  });
  for (const auto& run : runs)
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(run[i], cases[i].expected) << cases[i].name << std::hex << " got 0x" << run[i];
}

TEST(KernelDigests, FieldMeshesAreUnchanged) {
  const TriMesh a = geom_test::bumpy_sphere(40, 80, 4.0f, 7);
  TriMesh b = a;
  for (auto& v : b.vertices) v[0] += 2.5f;
  auto mesh_digest = [](const TriMesh& m) {
    Digest g;
    g.vec(m.vertices);
    g.vec(m.faces);
    return g.h;
  };
  // Level 0 and an offset level, on one field and on a smooth union whose
  // blend makes saddle faces.
  const uint64_t expected[] = {0x38806312291f6f88ull, 0x95cb0aa6784d803cull, 0x719ea4f8326a7972ull,
                               0x8e6af2a9a9551d8aull};
  const auto runs = qv_jobs::under_thread_counts([&] {
    const SdfGrid fa = *SdfGrid::from_mesh(a, 0.2f, 0.6f), fb = *SdfGrid::from_mesh(b, 0.2f, 0.6f);
    SdfGrid u = fa;
    EXPECT_TRUE(u.csg(fb, CsgOp::smooth_union(0.8f)).has_value());
    std::vector<uint64_t> out;
    // The cast gives both list entries the type const SdfGrid*; without it the element type could
    // not be deduced, because u is not const.
    for (const SdfGrid* g : {&fa, static_cast<const SdfGrid*>(&u)}) {
      out.push_back(mesh_digest(g->to_mesh()));
      out.push_back(mesh_digest(*g->to_mesh_at(0.25f)));
    }
    return out;
  });
  for (const auto& run : runs)
    for (size_t i = 0; i < std::size(expected); ++i)
      EXPECT_EQ(run[i], expected[i]) << i << std::hex << " got 0x" << run[i];
}

// The pseudo-normals the field's signs are read from, on a mesh with welded
// seams (a second copy of some faces on their own vertices), a face with two
// equal corners, an edge shared by three faces and a -0 coordinate.
TEST(KernelDigests, PseudoNormalsAreUnchanged) {
  TriMesh m = geom_test::bumpy_sphere(80, 120, 4.0f, 3);
  // Taken before the loop, which appends faces as it goes; testing against the live size would
  // make it copy its own copies.
  const size_t n = m.faces.size();
  for (size_t f = 0; f < n; f += 7) {
    // Index of the first of the three vertices about to be added, so it must be read before the
    // push_backs.
    const auto b = uint32_t(m.vertices.size());
    for (uint32_t v : m.faces[f]) m.vertices.push_back(m.vertices[v]);
    m.faces.push_back({b, b + 1, b + 2});
  }
  m.faces.push_back({m.faces[11][0], m.faces[11][0], m.faces[11][2]});
  m.vertices.push_back({0.0f, -0.0f, 5.0f});
  // In the closed sphere the edge between the first two corners of face 20 already has two faces,
  // and this is the third. Face 20 is not one of the copied ones, as 20 is not a multiple of 7.
  // The new corner is the vertex just added, whose y of -0.0 equals 0.0 by value but not by bits.
  m.faces.push_back({m.faces[20][0], m.faces[20][1], uint32_t(m.vertices.size() - 1)});
  const auto runs = qv_jobs::under_thread_counts([&] {
    const qv_geom::sdf::build::PseudoNormals p(m);
    Digest g;
    g.vec(p.face_normals);
    g.vec(p.edge_normals);
    g.vec(p.vertex_normals);
    return g.h;
  });
  for (uint64_t h : runs) EXPECT_EQ(h, 0x7a35739be611738bull) << std::hex << " got 0x" << h;
}

}  // namespace
