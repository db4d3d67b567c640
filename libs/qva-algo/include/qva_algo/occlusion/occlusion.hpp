#pragma once
// Occlusion of the two arches: the arch model (one arch in its own frame:
// x across, y towards the incisors, z occlusal), the oriented crown
// surface and the top height raster, the contact map, the first contact
// and the virtual bite. Pure computations on the values given; meshes and
// labels are checked where a model is built.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/occlusion/mat.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::occlusion {

using anatomy::Arch;
using qv_case::Fdi;
using Tri = std::array<uint32_t, 3>;
using ToothPair = std::array<uint16_t, 2>;

// Evenly spaced indices: all of 0..n-1 when k >= n, else k of them from 0
// to n-1 with the step (n-1)/(k-1).
std::vector<uint32_t> sub_idx(size_t n, size_t k);
template <class T>
std::vector<T> subsample(std::span<const T> items, std::span<const uint32_t> idx) {
  std::vector<T> out;
  out.reserve(idx.size());
  for (uint32_t i : idx) out.push_back(items[i]);
  return out;
}
// Interpolated percentile (p in 0..100) of an ascending copy; NaN for none.
double percentile(std::vector<double> values, double p);
// FDI validity and side (1, 4, 5, 8 right; anything else left).
bool valid_fdi(unsigned n);
bool right_side(unsigned n);

class CrownSurface;

struct Landmarks {
  std::optional<Vec3> incisors;
  std::optional<Vec3> molars;
};

struct ArchModel {
  std::vector<Vec3> vertices;  // arch-local
  std::vector<Tri> triangles;
  std::vector<uint16_t> labels;
  std::vector<std::pair<Fdi, Vec3>> teeth;  // seeds of this arch, arch-local
  Mat4 frame = identity4();                 // arch-local to case
  std::map<uint16_t, std::vector<uint32_t>> crowns;
  Arch arch = Arch::Lower;

  // From the case: the frame from the arch-frame step on the vertices and
  // the case's whole seed list.
  static std::expected<ArchModel, std::string> create(Arch arch, std::span<const Vec3> vertices,
                                                      std::vector<Tri> triangles, std::vector<uint16_t> labels,
                                                      std::span<const qva_model::Seed> seeds, bool flipped);
  // Frame known, all in case coordinates, teeth already of this arch.
  static std::expected<ArchModel, std::string> from_case(Arch arch, const Mat4& frame, std::span<const Vec3> vertices,
                                                         std::vector<Tri> triangles, std::vector<uint16_t> labels,
                                                         std::span<const std::pair<Fdi, Vec3>> teeth);
  // Everything already arch-local.
  static std::expected<ArchModel, std::string> from_arch(Arch arch, const Mat4& frame, std::vector<Vec3> vertices,
                                                         std::vector<Tri> triangles, std::vector<uint16_t> labels,
                                                         std::vector<std::pair<Fdi, Vec3>> teeth);

  std::vector<uint32_t> crown_indices() const;
  std::pair<std::vector<Vec3>, std::vector<uint16_t>> crown_points(std::optional<size_t> limit) const;
  Landmarks landmarks() const;
  std::vector<Vec3> case_vertices() const;
  std::optional<CrownSurface> crown_surface() const;
};

// The crowns alone (faces whose three corners are teeth), wound outwards:
// the top 15 % of the faces by height face +z.
class CrownSurface {
 public:
  static std::optional<CrownSurface> create(std::span<const Vec3> vertices, std::span<const Tri> triangles,
                                            std::span<const uint16_t> labels);
  // Negative inside the crowns; +inf when nothing lies within max_distance.
  double signed_distance(const Vec3& p, double max_distance) const;
  std::optional<double> nearest_distance(const Vec3& p, double max_distance) const;
  // The crown surface on the vertical through p, within 30 mm of it.
  std::optional<std::pair<double, uint16_t>> height_below(const Vec3& p) const;
  std::optional<std::pair<uint32_t, float>> first_hit(const Vec3& origin, const Vec3& dir, double max_distance) const;

  const qv_geom::bvh::Bvh& bvh() const { return bvh_; }
  const std::vector<Vec3>& normals() const { return normals_; }
  const std::vector<uint16_t>& triangle_labels() const { return triangle_labels_; }
  const std::vector<Tri>& triangles() const { return tris_; }

 private:
  qv_geom::bvh::Bvh bvh_;
  std::vector<Tri> tris_;
  std::vector<Vec3> normals_;
  std::vector<uint16_t> triangle_labels_;
};

// Cells of a top raster at most: a raster sized by far-flung or non-finite
// points is refused rather than allocated.
inline constexpr uint64_t kMaxRasterCells = uint64_t{1} << 22;

// Highest z per cell of a square grid over the x-y plane.
struct TopSurface {
  std::vector<double> heights;  // nx * ny, cell (i, j) at i * ny + j; -inf empty
  double cell = 0.5;
  double x0 = 0.0;
  double y0 = 0.0;
  uint64_t nx = 0;
  uint64_t ny = 0;

  // Nothing when the grid would exceed kMaxRasterCells.
  static std::optional<TopSurface> create(std::span<const Vec3> points, double cell);
  std::optional<double> lookup(double x, double y) const;
};

enum class OcclusionErrorKind : uint8_t { NoOverlap, Message };
struct OcclusionError {
  OcclusionErrorKind kind = OcclusionErrorKind::Message;
  std::string text;
  std::string message() const;
  bool operator==(const OcclusionError&) const = default;
};

// The interpenetration count (points inside the crowns or within 0.3 mm)
// and the deepest point inside.
std::pair<uint64_t, double> penetration(const CrownSurface& surface, std::span<const Vec3> points);
// Signed vertical offset to first contact of the upper points (lower-local)
// over the lower crown points; (0, [0, 0]) with 49 or fewer points over them.
std::pair<double, ToothPair> contact_offset(std::span<const Vec3> lower_points, const CrownSurface& lower,
                                            std::span<const Vec3> upper_points,
                                            std::span<const uint16_t> upper_labels);
std::optional<std::pair<double, ToothPair>> first_contact(const ArchModel& lower, const ArchModel& upper);

struct ArchContacts {
  std::map<uint16_t, double> teeth_in_contact;
  double penetration_mm = 0.0;
  std::optional<double> min_distance_mm;
  uint64_t teeth_right = 0;
  uint64_t teeth_left = 0;
  std::vector<double> distances;  // per vertex; not written
  bool operator==(const ArchContacts&) const = default;
};

struct ContactMap {
  ArchContacts lower;
  ArchContacts upper;
  double penetration_mm = 0.0;
  bool operator==(const ContactMap&) const = default;
};

// The signed distance of one vertex (label 0: +inf) under m into the
// opposing crown surface, within 0.5 mm.
double vertex_distance(const Vec3& p, uint16_t label, const CrownSurface& other, const Mat4& m);
ArchContacts arch_contacts(const ArchModel& a, const ArchModel& b, const CrownSurface& b_surface);
std::expected<ContactMap, OcclusionError> contact_map(const ArchModel& lower, const ArchModel& upper);

using Rgba = std::array<float, 4>;
Rgba contact_color(double distance);
bool in_occlusion(const Mat4& lower_frame, const Mat4& upper_frame);
// The second frame expressed in the first: rigid inverse of a times b.
Mat4 relation(const Mat4& a, const Mat4& b);
// Each point mapped by m in f64 and stored in f32.
std::vector<qv_mesh::Vec3f> transform_positions(std::span<const qv_mesh::Vec3f> points, const Mat4& m);

struct Params {
  bool search = true;
  double overjet_mm = 2.5;
  double class_i_mm = 2.5;
  // The clinical defaults read now.
  static Params defaults();
  bool operator==(const Params&) const = default;
};
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

struct VirtualBite {
  uint64_t contacts = 0;
  uint64_t contacts_right = 0;
  uint64_t contacts_left = 0;
  double rotation_deg = 0.0;
  std::array<double, 2> tilt_deg{};
  std::array<double, 2> shift_mm{};
  double exact_correction_mm = 0.0;
  ToothPair first_contact{};
  Mat4 relation = identity4();    // upper arch-local to lower arch-local
  Mat4 upper_move = identity4();  // case coordinates
  bool operator==(const VirtualBite&) const = default;
};

struct Placement {
  double lift_mm = 0.0;
  uint64_t contacts = 0;
  uint64_t right = 0;
  uint64_t left = 0;
};
std::optional<Placement> place(std::span<const Vec3> upper_points, const Mat4& t, const TopSurface& raster,
                               double midline_x);
// A candidate closed as a jaw closes: lowered to its first contact, rolled
// about the arch's long axis through it until the other side touches, then
// turned about the line through both contacts until a third one holds it;
// each turn at most 4 degrees. `pose` is the closed transform, in contact.
struct Settled {
  Mat4 pose = identity4();
  Placement placement;
};
std::optional<Settled> settle(std::span<const Vec3> upper_points, const Mat4& t, const TopSurface& raster,
                              double midline_x);
double score(const Placement& p, double penalty);
// A node of the coarse search: steps of turn, shift across, shift forward.
using GridNode = std::array<int, 3>;
// The node of the highest score on a grid that starts at +-2 steps each
// way and, while its best lies on an edge, grows one step past that edge,
// at most to `reach` steps: a best on the edge only says the bite may lie
// further out. Each node is scored once; nothing (or a non-finite score)
// marks an invalid node; ties go to the first node in key order. Nothing
// when no node is valid.
std::optional<GridNode> grow_grid(const std::function<std::optional<double>(const GridNode&)>& score,
                                  const GridNode& reach);
std::expected<VirtualBite, OcclusionError> align(const ArchModel& lower, const ArchModel& upper, const Params& params);

inline auto json_record(qv_json::Tag<ArchContacts>) {
  using namespace qv_json;
  using S = ArchContacts;
  return record<S>("ArchContacts", field("teeth_in_contact", &S::teeth_in_contact),
                   field("penetration_mm", &S::penetration_mm), field("min_distance_mm", &S::min_distance_mm),
                   field("teeth_right", &S::teeth_right), field("teeth_left", &S::teeth_left));
}
inline auto json_record(qv_json::Tag<ContactMap>) {
  using namespace qv_json;
  using S = ContactMap;
  return record<S>("ContactMap", field("lower", &S::lower), field("upper", &S::upper),
                   field("penetration_mm", &S::penetration_mm));
}
inline auto json_record(qv_json::Tag<VirtualBite>) {
  using namespace qv_json;
  using S = VirtualBite;
  return record<S>("VirtualBite", field("contacts", &S::contacts), field("contacts_right", &S::contacts_right),
                   field("contacts_left", &S::contacts_left), field("rotation_deg", &S::rotation_deg),
                   field("tilt_deg", &S::tilt_deg), field("shift_mm", &S::shift_mm),
                   field("exact_correction_mm", &S::exact_correction_mm), field("first_contact", &S::first_contact));
}

}  // namespace qva_algo::occlusion
