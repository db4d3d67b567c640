// The sealed build: fields of meshes that may be open or hold voids.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/mesher.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_mesh/topology.hpp"

namespace qv_geom::sdf {

namespace build {

namespace {
constexpr float kInfinity = std::numeric_limits<float>::infinity();
}  // namespace

TriMesh without_cavities(const TriMesh& mesh) {
  const auto comps = mesh.connected_components();
  if (comps.size() < 2) return TriMesh(mesh.vertices, mesh.faces);
  std::vector<bool> keep(mesh.faces.size(), true);
  auto p64 = [&](uint32_t v) {
    return std::array<double, 3>{double(mesh.vertices[v][0]), double(mesh.vertices[v][1]),
                                 double(mesh.vertices[v][2])};
  };
  for (const auto& comp : comps) {
    const auto r = p64(mesh.faces[comp[0]][0]);
    double sum = -0.0;
    for (uint32_t f : comp) {
      auto a = p64(mesh.faces[f][0]), b = p64(mesh.faces[f][1]), c = p64(mesh.faces[f][2]);
      for (int k = 0; k < 3; ++k) {
        a[k] -= r[k];
        b[k] -= r[k];
        c[k] -= r[k];
      }
      const double cx = b[1] * c[2] - b[2] * c[1];
      const double cy = b[2] * c[0] - b[0] * c[2];
      const double cz = b[0] * c[1] - b[1] * c[0];
      sum += a[0] * cx + a[1] * cy + a[2] * cz;
    }
    if (sum < 0.0)
      for (uint32_t f : comp) keep[f] = false;
  }
  std::vector<Face> faces;
  faces.reserve(mesh.faces.size());
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    if (keep[f]) faces.push_back(mesh.faces[f]);
  return TriMesh(mesh.vertices, std::move(faces));
}

GeomResult<SdfGrid> closed(const TriMesh& mesh, float voxel_size, float band, float radius, const Reach& read) {
  auto eff = check_params(voxel_size, band);
  if (!eff) return std::unexpected(eff.error());
  const float bd = *eff;
  if (!detail::finite_non_negative(radius))
    return std::unexpected(GeomError::invalid(
        fmt::format("radius must be finite and not negative, got {}", detail::num(radius))));
  if (radius < 1e-6f * voxel_size) return sample(mesh, voxel_size, bd, false);

  // The grown surface reads the first field only at `radius` (each crossing
  // edge joins values within a voxel of it) and elsewhere only its sign; the
  // reaches also keep every settled voxel's six neighbours out of the near
  // band, so the flood and the clean-up give the same signs and the same
  // surface as a full sampling. Nearer than a voxel below the radius, only
  // the side of the level is read; inside, a voxel in the empty ball of an
  // inside query is settled as outside ones are.
  const float v = voxel_size;
  const Reach grow{std::max(radius + v, 1.75f * v) * 1.001f, 1.75f * v * 1.001f, radius - v, true};
  // Beyond the reach outside, a voxel's value is the band whether it is
  // settled or found no face: a band there spares the queries that only
  // gave a side.
  auto g1 = sample(mesh, voxel_size, grow.outside, true, grow);
  if (!g1) return std::unexpected(g1.error());
  auto [verts, tris] = mesher::extract(g1->store, g1->band, g1->origin, voxel_size, radius);
  *g1 = SdfGrid{};
  if (tris.empty()) return SdfGrid::empty(voxel_size, bd);
  const TriMesh grown = without_cavities(TriMesh(std::move(verts), std::move(tris)));
  // The closed field is the second one plus the radius. Outside the grown
  // surface it is read up to the band (where the shift clamps) or the
  // caller's reach; inside, to the radius plus the caller's reach. A caller
  // reading the closed field only within its reach outside reads the second
  // one only by side nearer than the radius less that reach, on either side
  // (flipped by the clean-up, such a voxel still lies beyond that reach).
  // Those voxels settle at an upper bound past a voxel, not the near band:
  // the repair of buried blocks meshes this field at its zero set.
  const float out = std::min(bd, read.outside) - radius;
  const float in = read.inside < kInfinity ? std::max(radius + read.inside, 1.75f * v) * 1.001f : kInfinity;
  const float below = read.outside < kInfinity ? radius - read.outside : 0.0f;
  // A range of the closed field outside that the caller reads only by side
  // (the middle of a wall) lies outside the grown surface where it is above
  // the radius, inside it where below.
  const bool wall = read.outer_below > read.outer_above;
  Reach shrink{std::max(out, 1.75f * v) * 1.001f, in, below, read.ball_inside, 1.001f * v};
  if (wall) {
    shrink.outer_above = read.outer_above - radius;
    shrink.outer_below = read.outer_below - radius;
    shrink.inner_above = radius - read.outer_below;
    shrink.inner_below = radius - read.outer_above;
  }
  // A caller reading within its reach on both sides reads no value of the
  // second field deeper than the radius plus that reach: a band of the
  // radius and 1.5 voxels (the least band) holds them all. The repair of
  // buried blocks still covers the full band's blocks, so every value it
  // leaves within the narrower band is that of the full field.
  const float full = bd + radius;
  const float reads = std::max(read.inside, read.outside) * 1.001f;
  const float b2 = reads < kInfinity ? std::min(full, std::max(reads, 1.5f * v) + radius) : full;
  auto g2 = sample(grown, voxel_size, b2, false, shrink, full);
  if (!g2) return std::unexpected(g2.error());
  // Voxels deeper than the narrower band are read only by side: they keep a
  // bound beyond the reach, the closed field its band.
  g2->band = full;
  ops::shift_to(*g2, -radius, bd);
  return g2;
}

}  // namespace build

GeomResult<SdfGrid> SdfGrid::from_mesh(const qv_mesh::TriMesh& mesh, float voxel_size, float band) {
  return build::from_mesh(mesh, voxel_size, band);
}

GeomResult<SdfGrid> SdfGrid::from_mesh_closed(const qv_mesh::TriMesh& mesh, float voxel_size,
                                              float band, float radius) {
  return build::closed(mesh, voxel_size, band, radius);
}

}  // namespace qv_geom::sdf
