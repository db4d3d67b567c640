#pragma once
// Tooth axes, tooth frames and the tooth geometry of a segmented arch.
//
// `run` measures every tooth of one labelled arch given in arch-frame
// coordinates (x lateral, y towards the incisors, z occlusal, crowns towards
// +z); callers move each ToothGeom back to case coordinates with
// `transformed`.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::teeth {

using anatomy::Arch;
using qv_case::Fdi;
using qv_case::Mat4;
using qv_case::Pose;
using qva_model::ToothFrame;

// The arch selector of command parameters.
enum class Which : uint8_t { All, Upper, Lower };
constexpr auto json_enum(qv_json::Tag<Which>) {
  return qv_json::enumeration<Which>("Which", {{Which::All, "all"}, {Which::Upper, "upper"}, {Which::Lower, "lower"}});
}
qv_json::Value which_schema();
// The arches to process: all gives the lower arch first.
std::vector<Arch> arches(Which w);

// --- the tooth geometry record ----------------------------------------------------

struct ToothGeom {
  std::vector<Vec3> margin_points;  // never written to JSON
  Fdi fdi = *Fdi::try_from(11);
  uint64_t vertex_count = 0;
  uint64_t face_count = 0;
  Vec3 centroid{};
  Vec3 e_md{}, e_bl{}, e_ax{};  // right-handed; e_bl = e_ax × e_md
  int8_t md_sign = 1;           // md_sign · e_md points mesially
  Vec3 reference{};
  double width_md = 0, width_bl = 0, height = 0, occ_z = 0;
  Vec3 tip{}, margin_mean{}, cej{}, crest{}, apex{}, cres{}, contact_m{}, contact_d{};
  double rot_dev_deg = 0, zen_b = 0, zen_l = 0;
  Vec3 mesial_dir{}, out_dir{};
  double axis_tilt_deg = 0, top_elong = 0, top_spread = 0;

  // Points mapped affinely by the first three rows of m (column-major),
  // directions by its 3×3 block without renormalising; the rest copied.
  ToothGeom transformed(const Mat4& m) const;
  bool operator==(const ToothGeom&) const = default;
};

// The measures the case keeps of a tooth (its `tooth_geometry` entry).
qva_model::ToothMeasures measures_of(const ToothGeom& g);

// --- statistics and axes ------------------------------------------------------------

// Linear interpolation between order statistics (IEEE total order); at
// least one value.
double percentile(std::span<const double> values, double p);
// At most n points, evenly spread, always ending with the last point.
std::vector<Vec3> subsample(std::span<const Vec3> points, size_t n);
// About `max` points, a subset in input order; the points of one 0.2 mm
// grid cell are kept or dropped together, the same on every run.
std::vector<Vec3> stable_sample(std::span<const Vec3> points, size_t max);

struct SymmetryAxis {
  Vec3 axis{};
  double score = 0;  // +inf when no search was made
};
// The mesio-distal axis as the normal of the crown's best mirror plane,
// searched by turning `start` about `turn`.
SymmetryAxis symmetry_md_axis(std::span<const Vec3> points, const Vec3& turn, const Vec3& start,
                              double max_angle_deg, size_t max_samples, double angle_penalty, double min_gain);
// The long axis from the crown's side walls; +z hemisphere.
Vec3 wall_axis(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
               std::span<const uint32_t> tooth_faces, std::optional<Vec3> start = std::nullopt);
ToothFrame tooth_frame(const ToothGeom& g);
// The tooth's rotation placed at its centre of resistance.
Pose rest_pose(const ToothFrame& f);

// --- contacts of a fused scan ----------------------------------------------------

// How finely a scan samples a crown: the median distance from a point to its
// nearest other point; +infinity for fewer than two points.
double sampling(std::span<const Vec3> points);

// One labelled crown as the contact test reads it: its heights run along
// e_ax from the centroid, its margin level is the mean height of `margin`
// (its lowest point when there is none).
struct CrownSide {
  Vec3 centroid{}, e_ax{};
  std::span<const Vec3> margin;
  std::span<const Vec3> points;  // the tooth's labelled vertices
};
// Where two neighbouring crowns of a fused scan touch, if they do. The
// labels of a scan stop short of a contact (by up to a few edges on a coarse
// scan), so labelled crowns show a gap where the teeth touch. They touch
// when the unlabelled surface in the gap between them (within the gap plus
// 0.5 mm of both) bridges it in the occlusal half of both crowns, or when no
// surface lies between them at all and the gap is at most two scan edges;
// in a true space the surface between them drops to the gum. Crowns further
// apart than `reach_mm` do not touch. The contact is the middle of the
// closest pair of their occlusal halves.
std::optional<Vec3> touching_contact(const CrownSide& a, const CrownSide& b, std::span<const Vec3> unlabelled,
                                     double reach_mm);

// --- the teeth step -----------------------------------------------------------------

struct LabelledArch {
  std::span<const Vec3> points;
  std::span<const qv_mesh::Face> faces;
  std::span<const uint16_t> labels;  // 0 gum, else the FDI number
  Arch arch = Arch::Lower;
};

struct Params {
  Which arch = Which::All;
  double margin_to_crest_mm = 2.73;
  double cres_ratio = 0.42;
  double max_tilt_deg = 35.0;

  // The clinical defaults "margin_to_crest" and "cres_ratio", looked up now.
  static Params defaults();
  bool operator==(const Params&) const = default;
};
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

struct Output {
  std::vector<Fdi> order;  // arch order
  std::map<Fdi, ToothGeom> teeth;
};

struct TeethError {
  enum class Kind : uint8_t { NoTeeth, Invalid } kind = Kind::NoTeeth;
  std::string text;  // Invalid
  std::string message() const;
  bool operator==(const TeethError&) const = default;
};

// (a, b) -> ascending vertices labelled a that share an edge with one
// labelled b.
using BoundaryMap = std::map<std::pair<uint16_t, uint16_t>, std::vector<uint32_t>>;
BoundaryMap boundary_vertices(std::span<const qv_mesh::Face> faces, std::span<const uint16_t> labels);

std::expected<Output, TeethError> run(const LabelledArch& input, const Params& params);

}  // namespace qva_algo::teeth

namespace qv_json {
// Written only: the 29 keys, margin points left out.
template <>
struct Codec<qva_algo::teeth::ToothGeom> {
  static void write(Sink& s, const qva_algo::teeth::ToothGeom& g);
};
}  // namespace qv_json
