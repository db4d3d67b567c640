#pragma once
// The gum cast: the stage's gingiva closed into a solid on a flat base,
// built on a plan lattice of nodes, and the prisms that join the gum faces
// near the teeth to it.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/shell/solid.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::shell::cast {

// Nodes of one cast lattice at most (about 1.1 m^2 of plan at 0.25 mm).
inline constexpr size_t kMaxCastNodes = 16'000'000;

struct CastGrid {
  Vec2 origin{0.0, 0.0};
  double step = 0.25;
  size_t nx = 0;
  size_t ny = 0;

  size_t size() const { return nx * ny; }
  std::pair<size_t, size_t> node(double x, double y) const;
  std::vector<double> box3(std::span<const double> v, bool take_max) const;
  struct Cover {
    std::vector<bool> nodes;
    std::vector<bool> cells;
  };
  Cover cover(std::span<const std::array<Vec3, 3>> tris) const;
  std::vector<bool> morph(const std::vector<bool>& m, int r, bool erode) const;
  std::vector<bool> holes(const std::vector<bool>& m) const;
  bool operator==(const CastGrid&) const = default;
};

struct CastParams {
  double base_height_mm = 3.0;
  double step = 0.25;
  double relief = 0.3;
};

struct Cast {
  std::vector<Vec3> solid_vertices;
  std::vector<Tri> solid_faces;
  std::vector<Tri> prism_faces;
  std::vector<double> top_min;
  CastGrid grid;
  double floor_z = 0.0;
  std::vector<double> gum_heights;
};

// The lattice over the gum, without sampling anything; its node count is
// what the caller checks against kMaxCastNodes.
CastGrid lattice_of(std::span<const Vec3> gum, double step);

Cast gum_cast(std::span<const Vec3> gum, std::span<const Tri> faces, std::span<const Vec2> tooth_points,
              const CastParams& params, std::span<const Tri> candidates, std::span<const Tri> flagged);

double signed_volume(std::span<const Vec3> vertices, std::span<const Tri> faces);

// Closed prisms under the chosen gum faces, reaching into the cast.
// Without `shared_walls`, a wall on the same quad as the wall of the prism
// across its gum edge (the same bottoms at both ends) is left out with that
// one: the two prisms fill both sides of it, so the faces left bound the
// same solid. Seen from outside, such a wall is never nearer than the top
// its upper edge lies on (but for the f64 rounding of a point on that edge,
// which each face computes from its own corners); inside, far fewer faces
// lie near a voxel.
Solid gum_prisms(std::span<const Vec3> gum, const Cast& cast, bool shared_walls = true);

}  // namespace qva_algo::shell::cast
