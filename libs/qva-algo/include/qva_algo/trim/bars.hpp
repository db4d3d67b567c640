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
#include "qva_algo/trim/line.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_algo/trim/warp.hpp"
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

// One interproximal bar: a solid laid over the gap between two teeth, its
// top a little below their equators and above the uncovered gum.
struct Bar {
  qv_mesh::TriMesh mesh;     // closed, outward, case coordinates
  std::vector<Vec3> strip;   // top points, five per row, first tooth to second
  Vec2 start{0.0, 0.0}, end{0.0, 0.0};  // plan ends of the centre line (working frame)
  double start_z = 0.0, end_z = 0.0;    // top heights at the ends
  Fdi a = qva_model::any_tooth(), b = qva_model::any_tooth();

  // Height of the top over (x, y), +inf off the bar.
  double ceiling(double x, double y) const;
  qv_mesh::TriMesh top_strip() const;
};

// The model surfaces the bars of one trim stand on (working frame).
struct BarSource {
  const qv_geom::bvh::Bvh* teeth = nullptr;
  const qv_geom::bvh::Bvh* gum = nullptr;
  const qv_mesh::TriMesh* gum_mesh = nullptr;
  double top_z = 0.0;  // above the whole model
};

Bar bar(Fdi a, Fdi b, std::span<const Vec3> points_a, std::span<const Vec3> points_b, const line::ToothLoop* loop_a,
        const line::ToothLoop* loop_b, const BarSource& source, double clearance_mm, double offset_mm,
        bool follow_contacts, const warp::PathWarp* warp);
// Lowest bar top over (x, y); +inf under none.
double ceiling(std::span<const Bar> bars, double x, double y);
// Height of the first surface below (x, y) from `top`; NaN for none.
double column_z(const qv_geom::bvh::Bvh* bvh, double x, double y, double top);
// k values from a to b, (i (b - a)) / (k - 1) + a.
std::vector<double> linspace(double a, double b, size_t k);
// Closed prism over an n x m grid of plan points between a floor and tops.
qv_mesh::TriMesh grid_prism(std::span<const Vec2> points, double floor, std::span<const double> tops, size_t n,
                            size_t m);

}  // namespace qva_algo::trim::bars
