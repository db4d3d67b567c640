#pragma once
// Weak interproximal joins of a trimmed aligner: pairs of neighbouring
// covered teeth whose join is thin (smallest section below three times the
// wall, in mm^2) or split, and the teeth whose cap is off the main piece.
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_model/describe.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::bars {

using qv_case::Fdi;

struct Weak {
  Fdi a = qva_model::any_tooth();  // first in arch order
  Fdi b = qva_model::any_tooth();
  double mm2 = 0.0;    // smallest section, hundredths half away from zero; 0 when split
  bool split = false;  // the caps lie on different pieces
  bool operator==(const Weak&) const = default;
};

inline auto json_record(qv_json::Tag<Weak>) {
  using namespace qv_json;
  return record<Weak>("Weak", qva_model::fdi_field("a", &Weak::a), qva_model::fdi_field("b", &Weak::b),
                      field("mm2", &Weak::mm2),
                      field("split", &Weak::split));
}

struct Joins {
  std::vector<Weak> weak;     // arch order of the pairs
  std::vector<Fdi> detached;  // caps not on the largest piece, arch order
  bool operator==(const Joins&) const = default;
};

// A vertical plane through `centre` across `normal`, between two heights.
struct Window {
  Vec2 centre{0.0, 0.0};
  Vec2 normal{1.0, 0.0};
  double z_lo = 0.0, z_hi = 0.0;
};

struct WindowMesh {
  qv_mesh::TriMesh mesh;     // all aligner vertices, the faces near a window
  std::vector<Vec3> normals;  // unit, per kept face; zero when degenerate
};

// The bar points of a tooth: its surface list, else its crown points.
std::span<const Vec3> tooth_points(const Tooth& t);

struct NearestPair {
  Vec2 a{0.0, 0.0}, b{0.0, 0.0};
  Vec2 dir{0.0, 0.0};  // unit, from a towards b
};
NearestPair nearest_pair(std::span<const Vec3> a, std::span<const Vec3> b);
// Indices of the k highest points, lowest of them first.
std::vector<size_t> highest(std::span<const Vec3> points, size_t k);
// Piece (component index, largest first) that carries each tooth's cap.
std::map<Fdi, size_t> cap_pieces(const qv_mesh::TriMesh& aligner,
                                 std::span<const std::pair<Fdi, std::span<const Vec3>>> teeth);
WindowMesh window_mesh(const qv_mesh::TriMesh& aligner, std::span<const Window> windows);
// Area of aligner material in the window plane within `reach` of its centre.
double section_area(const qv_geom::bvh::Bvh& bvh, std::span<const Vec3> normals, const Window& w, double reach,
                    double step);
Joins weak_pairs(const qv_mesh::TriMesh& aligner, std::span<const Tooth> teeth, double wall_mm, double outer_mm);

}  // namespace qva_algo::trim::bars
