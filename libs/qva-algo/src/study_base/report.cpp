/*
 * Turns a finished study model report into JSON: the top-level to_json walks the report, gives an
 * object entry to each arch, and hands nested frames, planes, walls, tunnels and warnings to their
 * own overloads. Small helpers write doubles, vectors, angle maps and lists, so the handling of
 * unusable numbers sits in one place. Nothing is computed here apart from tunnels_made, which
 * derives a count from two stored fields.
 */
#include "qva_algo/study_base/report.hpp"

#include <cmath>

namespace qva_algo::study_base {
namespace {

using qv_json::Value;

// JSON has no way to write NaN or infinity, so such a measurement becomes null.
Value num(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }
// An absent value and a present but non-finite one both come out as null, so a reader of the JSON
// cannot tell them apart.
Value num(const std::optional<double>& v) { return v ? num(*v) : Value(nullptr); }
Value vec(const Vec3& v) { return Value::array({num(v[0]), num(v[1]), num(v[2])}); }
Value angles(const std::map<std::string, double>& m) {
  Value o = Value::object();
  for (const auto& [k, v] : m) o[k] = num(v);
  return o;
}
template <class T>
Value list(const std::vector<T>& xs) {
  // Starting from an array makes an empty vector come out as [] and not as null.
  Value a = Value::array();
  for (const T& x : xs) a.push_back(to_json(x));
  return a;
}

}  // namespace

uint64_t ArchReport::tunnels_made() const {
  if (!genus) return 0;
  // The signed cast matters: with genus 1 and two listed tunnels an unsigned difference would wrap
  // to a huge number, while here it is -1 and yields 0. Genus 3 with two listed tunnels gives 1.
  const int64_t extra = *genus - static_cast<int64_t>(tunnels.size());
  return extra > 0 ? static_cast<uint64_t>(extra) : 0;
}

Value to_json(const CommonFrame& f) {
  return {{"origin", vec(f.origin)}, {"x", vec(f.x)}, {"y", vec(f.y)}, {"z", vec(f.z)},
          {"raphe_source", f.raphe_source}, {"plane_source", f.plane_source}};
}
Value to_json(const Plane& p) { return {{"point", vec(p.point)}, {"normal", vec(p.normal)}}; }
Value to_json(const WallMeasure& w) {
  return {{"name", w.name},           {"area_mm2", num(w.area_mm2)}, {"to_base_deg", num(w.to_base_deg)},
          {"deviation_deg", num(w.deviation_deg)}, {"normal", vec(w.normal)}, {"offset_mm", num(w.offset_mm)}};
}
Value to_json(const Tunnel& t) { return {{"at", vec(t.at)}, {"loop_mm", num(t.loop_mm)}}; }
Value to_json(const Warning& w) { return {{"code", w.code}, {"arch", w.arch}, {"detail", w.detail}}; }

Value to_json(const ArchReport& a) {
  Value o = Value::object();
  o["height_mm"] = num(a.height_mm);
  o["anatomic_mm"] = num(a.anatomic_mm);
  o["art_mm"] = num(a.art_mm);
  o["depth_mm"] = num(a.depth_mm);
  o["land_mm"] = num(a.land_mm);
  o["base_plane"] = to_json(a.base_plane);
  o["frame"] = to_json(a.frame);
  o["outline"] = outline::to_json(a.outline);
  o["design_angles_deg"] = angles(a.design_angles_deg);
  o["measured_angles_deg"] = angles(a.measured_angles_deg);
  o["walls"] = list(a.walls);
  o["base_tilt_deg"] = num(a.base_tilt_deg);
  o["measured_height_mm"] = num(a.measured_height_mm);
  o["faces"] = a.faces;
  o["watertight"] = a.watertight;
  o["components"] = a.components;
  // Null means that no genus could be given, which differs from 0, a solid without tunnels.
  o["genus"] = a.genus ? Value(*a.genus) : Value(nullptr);
  o["tunnels_closed"] = a.tunnels_closed;
  o["tunnels"] = list(a.tunnels);
  o["open_edges"] = a.open_edges;
  o["nonmanifold_edges"] = a.nonmanifold_edges;
  o["loose_pieces"] = a.loose_pieces;
  o["seconds"] = num(a.seconds);
  return o;
}

Value to_json(const Report& r) {
  Value arches = Value::object();
  for (const auto& [k, a] : r.arches) arches[k] = to_json(a);
  return {{"style", std::string(style_text(r.style))},
          {"frame", to_json(r.frame)},
          {"occlusal_plane", to_json(r.occlusal_plane)},
          {"back_plane", to_json(r.back_plane)},
          {"paired", r.paired},
          {"arches", arches},
          {"total_height_mm", num(r.total_height_mm)},
          {"measured_total_height_mm", num(r.measured_total_height_mm)},
          {"back_coplanarity_deg", num(r.back_coplanarity_deg)},
          {"back_offset_mm", num(r.back_offset_mm)},
          {"warnings", list(r.warnings)}};
}

}  // namespace qva_algo::study_base
