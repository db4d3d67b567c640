/*
 * Carries the settings of one study-model run from JSON to the model builder, and gives the run
 * its error type. The range test is a separate call on the finished struct, where an empty
 * optional means that no check failed. Every setting has a default, so a caller sets just the ones
 * that differ.
 */
#pragma once
// Parameters and error of the study models (ABO and European bases).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qv_geom/error.hpp"
#include "qv_json/json.hpp"

namespace qva_algo::study_base {

enum class Style : uint8_t { European, Abo };

struct Params {
  Style style = Style::European;
  double total_height_mm = 70.0;
  double art_fraction = 1.0 / 3.0;
  std::optional<double> art_thickness_mm;
  double base_thickness_mm = 10.0;
  double m_base_mm = 3.0;
  double back_margin_mm = 2.0;
  double side_angle_deg = 65.0;
  double lower_side_angle_deg = 65.0;
  double heel_angle_deg = 115.0;
  double heel_length_mm = 10.0;
  double front_angle_deg = 25.0;
  double side_clear_mm = 2.5;
  double canine_clear_mm = 2.0;
  double labial_clear_mm = 2.0;
  double vestibule_clear_mm = 3.0;
  std::optional<double> eu_side_angle_deg;
  bool eu_heels = false;
  double sulcus_reach_mm = 8.0;
  double voxel_mm = 0.25;
  double tolerance_mm = 0.02;

  // Doubles compare exactly, and an empty optional never equals a set one, even one holding 0.0. A
  // NaN in any number makes the struct unequal to itself.
  bool operator==(const Params&) const = default;
};

// `kind` tells which payload counts; the factories leave the other default-built. Their braces
// fill the members in declaration order, so reordering the members breaks them.
struct StudyBaseError {
  enum class Kind : uint8_t { Message, Geometry } kind = Kind::Message;
  std::string text;         // Message
  qv_geom::GeomError geom;  // Geometry

  static StudyBaseError message_of(std::string t) { return {Kind::Message, std::move(t), {}}; }
  static StudyBaseError geometry(qv_geom::GeomError e) { return {Kind::Geometry, {}, std::move(e)}; }
  std::string message() const;
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, StudyBaseError>;

// The range checks in their fixed order; the first failure.
std::optional<StudyBaseError> check(const Params& p);

qv_json::Value to_json(const Params& p);
// Object (unknown keys refused) or positional array.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Result<Style> read_style(const qv_json::Value& v);
qv_json::Value params_schema();
qv_json::Value style_schema();
std::string_view style_text(Style s);

}  // namespace qva_algo::study_base
