/*
 * Carries the settings of a crown closing in and its counters out, both with a JSON side. A run
 * over an arch takes the arch-wide record, while a single tooth has its own record that converts
 * into the arch-wide one, so both can feed the same closing code. The settings are read from JSON
 * by functions that can fail; the counters are described field by field for the JSON library.
 */
#pragma once
// Parameters of crown reconstruction (an arch, one tooth) and the twelve
// counters that one closed tooth reports.
#include <cstdint>

#include "qv_json/json.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_algo::reconstruct {

struct Params {
  teeth::Which arch = teeth::Which::All;
  // Holds for a plain Params{}; defaults() looks the depth up instead, so the two differ whenever
  // the clinical default is not 1.66.
  double neck_depth_mm = 1.66;
  double apex_mm = 3.0;
  double neck_scale = 0.85;

  // The neck depth is the clinical default "neck_depth", looked up now.
  static Params defaults();
  bool operator==(const Params&) const = default;
};

struct ToothParams {
  // Zero names no tooth: in the arch labels it stands for gum, so a caller has to set this.
  uint8_t fdi = 0;
  double neck_depth_mm = 1.66;
  double apex_mm = 3.0;
  double neck_scale = 0.85;

  static ToothParams defaults();
  // The arch-wide record with this tooth's values; `arch` all.
  Params params() const;
  // Doubles compare exactly, so a NaN in a field makes a record unequal even to itself.
  bool operator==(const ToothParams&) const = default;
};

struct ClosedInfo {
  uint64_t crown_vertices = 0;
  uint64_t fill_vertices = 0;
  uint64_t bridge_vertices = 0;
  uint64_t thin_vertices = 0;
  uint64_t closing_axis = 0;
  uint64_t crossing_faces = 0;
  uint64_t convex_held = 0;
  uint64_t despiked = 0;
  uint64_t sharp_left = 0;
  uint64_t contact_filled = 0;
  uint64_t tapered = 0;
  uint64_t handles_cut = 0;
  bool operator==(const ClosedInfo&) const = default;
};

qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Result<ToothParams> read_tooth_params(const qv_json::Value& v);
qv_json::Value params_schema();
qv_json::Value tooth_params_schema();
qv_json::Value closed_info_schema();

// Found by argument-dependent lookup through the tag's ClosedInfo, so it must stay in that type's
// namespace.
inline auto json_record(qv_json::Tag<ClosedInfo>) {
  using namespace qv_json;
  using C = ClosedInfo;
  // Members are listed by hand: a new counter stays out of the record until it gets a field here.
  return record<C>("ClosedInfo", field("crown_vertices", &C::crown_vertices),
                   field("fill_vertices", &C::fill_vertices), field("bridge_vertices", &C::bridge_vertices),
                   field("thin_vertices", &C::thin_vertices), field("closing_axis", &C::closing_axis),
                   field("crossing_faces", &C::crossing_faces), field("convex_held", &C::convex_held),
                   field("despiked", &C::despiked), field("sharp_left", &C::sharp_left),
                   field("contact_filled", &C::contact_filled), field("tapered", &C::tapered),
                   field("handles_cut", &C::handles_cut));
}

}  // namespace qva_algo::reconstruct

