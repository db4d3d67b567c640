#pragma once
// Tunnels of a study model: the handle loops of the built solid, the ones
// the scan itself has (kept) and the slabs that close the others.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/study_base/params.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::study_base::tunnels {

using qv_geom::sdf::SdfGrid;

struct Loop {
  double length = 0.0;
  std::vector<Vec3> points;
};

Vec3 middle(std::span<const Vec3> positions, std::span<const uint32_t> loop);

// Genus of a closed surface (0 for an open or empty one).
int64_t genus(const qv_mesh::TriMesh& mesh);

// One loop per handle of the model (the trim's handle and short loops),
// shortest first, without loops found twice.
std::vector<Loop> loops(const qv_mesh::TriMesh& model);
// The scan's own short tunnels (centre, loop length): handles whose
// shortest loop is between pi x the smallest diameter and 6 mm long.
std::vector<std::pair<Vec3, double>> of_scan(const qv_mesh::TriMesh& closed_scan, double smallest_diameter);

struct Scan {
  std::vector<std::pair<Vec3, double>> tunnels;  // centre, loop length
  std::shared_ptr<const qv_geom::bvh::Bvh> bvh;
  static Result<Scan> make(const qv_mesh::TriMesh& closed_scan, double smallest_diameter);
};

struct Disk {
  std::vector<std::array<qv_mesh::Vec3f, 3>> triangles;
  bool fill = false;
  Disk flipped() const { return {triangles, !fill}; }
};

struct Kept {
  Vec3 at{};
  double loop_mm = 0.0;
};

struct Plan {
  std::vector<Disk> disks;
  std::vector<Kept> kept;
};

Plan plan(const qv_mesh::TriMesh& model, const SdfGrid& field, const Scan& scan, double gap,
          const std::vector<Kept>& kept);
Result<SdfGrid> apply(const SdfGrid& field, std::span<const Disk> disks, float half_thickness, float voxel,
                      float band, const SdfGrid& clip);
bool keeps_anatomy(const SdfGrid& before, const SdfGrid& after, std::span<const Disk> disks,
                   std::span<const qv_mesh::Vec3f> anatomy, double tolerance);

}  // namespace qva_algo::study_base::tunnels
