#pragma once
// A tooth surface ready for the gap queries of the pair bridge: coarse
// single-precision search, exact double-precision answers.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/knn.hpp"
#include "qva_algo/shell/embrasure/fills.hpp"

namespace qva_algo::shell::bridge {

using embrasure::Tooth;

struct Prepared {
  qv_geom::bvh::Bvh bvh;
  std::vector<std::array<Vec3, 3>> triangles;  // corners minus centre
  std::vector<Vec3> normals;
  qv_geom::knn::KnnIndex knn;
  std::span<const Vec3> vertices;  // the tooth's own list
  Vec3 centre{};
  double extent = 0.0;
  Vec3 box_min{};
  Vec3 box_max{};
  Vec3 mean{};

  // None for a tooth without vertex or face, or whose indexes cannot be built.
  static std::optional<Prepared> make(const Tooth& tooth);
  // (distance, facing) of the nearest accepted hit along dir, facing being
  // the hit face's unit normal dotted with ref.
  std::optional<std::pair<double, double>> hit(const Vec3& origin, const Vec3& dir, const Vec3& ref) const;
  // Distance to the surface when at most max_dist, else +inf.
  double surface(const Vec3& p, double max_dist) const;
};

// Sum of a.(b x c) / 6 over the faces.
double signed_volume(std::span<const Vec3> vertices, std::span<const Tri> faces);

}  // namespace qva_algo::shell::bridge
