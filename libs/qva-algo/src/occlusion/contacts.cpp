/*
 * Measures how close two dental arches come to each other and reads the settings of the virtual
 * bite. contact_map builds one crown surface per arch, then runs arch_contacts in both directions;
 * each run moves one arch's vertices into the other's frame and reduces the distances to a result
 * per tooth. Penetration is carried as a negative distance, and kInf means nothing was found in
 * range. The settings start from the clinical defaults, and JSON input overrides only what it
 * names.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "../limits.hpp"

namespace qva_algo::occlusion {

namespace {
using qva_algo::detail::kInf;
}

std::string OcclusionError::message() const {
  if (kind == OcclusionErrorKind::NoOverlap) return "the arches do not overlap: they cannot be put in occlusion";
  return text;
}

// Unlabelled vertices are gum and skip the query. The search stops at 0.5 mm, so a vertex farther
// than that from the other crown gives kInf, whichever side it lies on.
double vertex_distance(const Vec3& p, uint16_t label, const CrownSurface& other, const Mat4& m) {
  if (label == 0) return kInf;
  return other.signed_distance(apply_point(m, p), 0.5);
}

ArchContacts arch_contacts(const ArchModel& a, const ArchModel& b, const CrownSurface& b_surface) {
  // Goes from a's frame to the case and from there into b's frame, so both frames must refer to
  // the same case coordinates.
  const Mat4 m = mul4(rigid_inverse(b.frame), a.frame);
  ArchContacts out;
  // Entry i belongs to vertex i, which the crown loop relies on when it reads distances[v].
  out.distances = qv_jobs::par_map(a.vertices.size(), 1024, [&](size_t i) {
    return vertex_distance(a.vertices[i], i < a.labels.size() ? a.labels[i] : 0, b_surface, m);
  });
  double d = kInf;
  for (const auto& [tooth, ids] : a.crowns) {
    double tmin = kInf;
    for (uint32_t v : ids) {
      const double x = out.distances[v];
      // NaN stays out of the minimum; a tooth with no usable distance keeps kInf and is not a
      // contact.
      if (!std::isnan(x)) tmin = std::min(tmin, x);
    }
    d = std::min(d, tmin);
    // Tested before rounding. Penetration counts too: -0.2 and 0.08 are contacts, 0.12 is not.
    if (tmin <= 0.1) {
      out.teeth_in_contact[tooth] = round_to(tmin, 1000.0);
      if (right_side(tooth))
        ++out.teeth_right;
      else
        ++out.teeth_left;
    }
  }
  // A smallest distance of -0.25 gives 0.25; a positive one, or kInf when nothing was in range,
  // gives 0.
  out.penetration_mm = round_to(std::max(-d, 0.0), 1000.0);
  if (std::isfinite(d)) out.min_distance_mm = round_to(d, 1000.0);
  return out;
}

std::expected<ContactMap, OcclusionError> contact_map(const ArchModel& lower, const ArchModel& upper) {
  const auto ls = lower.crown_surface();
  const auto us = upper.crown_surface();
  if (!ls || !us) return std::unexpected(OcclusionError{OcclusionErrorKind::Message, "an arch has no crown"});
  ContactMap m;
  // Only vertices are probed, so a cusp pressing into the middle of a large triangle shows up in
  // one direction only. That is why both are measured.
  m.lower = arch_contacts(lower, upper, *us);
  m.upper = arch_contacts(upper, lower, *ls);
  m.penetration_mm =
      std::isnan(m.upper.penetration_mm) ? m.lower.penetration_mm : std::max(m.lower.penetration_mm, m.upper.penetration_mm);
  return m;
}

// Takes the first row whose bound lies above x: -0.07 gets the -0.05 row, and exactly 0.0 gets the
// 0.05 row. From 0.5 upwards, kInf included, the colour is neutral.
Rgba contact_color(double x) {
  static constexpr std::pair<double, Rgba> kRows[] = {
      {-0.1, {0.80f, 0.00f, 0.60f, 1.0f}}, {-0.05, {0.90f, 0.05f, 0.05f, 1.0f}}, {0.0, {1.00f, 0.45f, 0.00f, 1.0f}},
      {0.05, {1.00f, 0.85f, 0.00f, 1.0f}}, {0.1, {0.15f, 0.75f, 0.20f, 1.0f}},   {0.3, {0.25f, 0.70f, 0.95f, 1.0f}},
      {0.5, {0.15f, 0.30f, 0.85f, 1.0f}}};
  constexpr Rgba kNeutral{0.93f, 0.91f, 0.84f, 1.0f};
  if (std::isnan(x)) return kNeutral;
  // Works only while the rows stay in ascending order of bound.
  for (const auto& [bound, c] : kRows)
    if (x < bound) return c;
  return kNeutral;
}

bool in_occlusion(const Mat4& lower_frame, const Mat4& upper_frame) {
  // The two third axes must point roughly against each other, within about 45 degrees of opposite.
  // The negated test also rejects NaN.
  if (!(dot(column(lower_frame, 2), column(upper_frame, 2)) <= -0.7)) return false;
  const Vec3 t = trans_of(mul4(rigid_inverse(lower_frame), upper_frame));
  // The upper origin seen from the lower frame: (9, 12, 3) is 15 mm off sideways and 3 mm up, so
  // it just passes.
  return t[2] >= -2.0 && t[2] <= 10.0 && std::sqrt(t[0] * t[0] + t[1] * t[1]) <= 15.0;
}

// Maps points of frame b into frame a.
Mat4 relation(const Mat4& a, const Mat4& b) { return mul4(rigid_inverse(a), b); }

std::vector<qv_mesh::Vec3f> transform_positions(std::span<const qv_mesh::Vec3f> points, const Mat4& m) {
  std::vector<qv_mesh::Vec3f> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    const Vec3 q = apply_point(m, {p[0], p[1], p[2]});
    out.push_back({static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
  }
  return out;
}

Params Params::defaults() {
  Params p;
  p.overjet_mm = evidence::param_f64("occlusion_overjet").value_or(2.5);
  p.class_i_mm = evidence::param_f64("occlusion_class_i").value_or(2.5);
  return p;
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  Params p = Params::defaults();
  // The order fixes both the positions of the array form and the indices that take switches on.
  static const std::vector<std::string_view> kNames{"search", "overjet_mm", "class_i_mm"};
  auto take = [&](size_t i, const qv_json::Value& x) -> std::optional<qv_json::JsonError> {
    if (i == 0) {
      if (!x.is_boolean()) return qv_json::invalid_type(x, "a boolean");
      p.search = x.get<bool>();
      return std::nullopt;
    }
    if (!x.is_number()) return qv_json::invalid_type(x, "f64");
    (i == 1 ? p.overjet_mm : p.class_i_mm) = x.get<double>();
    return std::nullopt;
  };
  if (v.is_array()) {
    // A shorter array is accepted and the rest keeps its defaults: [true, 3.0] leaves class_i_mm
    // alone.
    if (v.size() > 3) return std::unexpected(qv_json::invalid_length(v.size(), "struct Params with 3 elements"));
    for (size_t i = 0; i < v.size(); ++i)
      if (auto e = take(i, v[i])) return std::unexpected(*e);
    return p;
  }
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  for (const auto& [k, x] : v.items()) {
    const auto it = std::find(kNames.begin(), kNames.end(), k);
    // Unknown keys are an error, in line with additionalProperties being false in params_schema.
    if (it == kNames.end()) return std::unexpected(qv_json::unknown_field(k, kNames));
    if (auto e = take(static_cast<size_t>(it - kNames.begin()), x)) return std::unexpected(*e);
  }
  return p;
}

qv_json::Value params_schema() {
  const Params d = Params::defaults();
  qv_json::Value s;
  s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  s["title"] = "Params";
  s["description"] = "Parameters of the virtual bite.";
  s["type"] = "object";
  s["additionalProperties"] = false;
  s["properties"]["search"] = {
      {"type", "boolean"},
      {"default", d.search},
      {"description",
       "Search the maximum intercuspation and settle on both sides (`false`:\nthe starting pose lowered to the first "
       "contact only)."}};
  s["properties"]["overjet_mm"] = {
      {"type", "number"}, {"format", "double"}, {"default", d.overjet_mm}, {"description", "Overjet of the starting pose (mm)."}};
  s["properties"]["class_i_mm"] = {{"type", "number"},
                                   {"format", "double"},
                                   {"default", d.class_i_mm},
                                   {"description", "Upper first molar distal to the lower one in the starting pose (mm)."}};
  return s;
}

}  // namespace qva_algo::occlusion
