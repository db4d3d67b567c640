/*
 * Holds the bite settings of a case as plain data, together with the descriptions that give them
 * names, texts and JSON fields. AlignerBite joins the two groups, occlusal shaping and ramps. The
 * enum_info and json_record overloads are picked by the Tag type of their argument, so they belong
 * in the namespace of the type they describe. Fallbacks for the plain settings come from the
 * member initializers, which makes those the place to change a default.
 */
#pragma once
// Bite settings of a case: the occlusal shaping of the bite with the
// aligners worn, and the bite ramps.
#include <array>
#include <cstdint>
#include <vector>

#include "qva_model/describe.hpp"

namespace qva_model {

enum class OcclusalMode : uint8_t { Auto, Manual, Same };
enum class BiteClosing : uint8_t { Hinge, Vertical };
enum class RampKind : uint8_t { Auto, Manual };

// Each enumerator has a hand-written entry with its text key, label and help, so a new enumerator
// needs one too.
constexpr auto enum_info(qv_json::Tag<OcclusalMode>) {
  return enum_info_of<OcclusalMode>(
      "OcclusalMode", "How the occlusal thickness of the aligners is chosen\n(`occlusal_mode`).",
      {{OcclusalMode::Auto, "auto", "Auto",
        "Computed from the bite with the aligners worn: the thickness that\nbrings the opening at the first molars to "
        "the target."},
       {OcclusalMode::Manual, "manual", "Manual", "The thickness of [`OcclusalSettings::thickness_mm`]."},
       {OcclusalMode::Same, "same", "Same", "The whole shell of the wall thickness (no occlusal shaping)."}});
}
constexpr auto enum_info(qv_json::Tag<BiteClosing>) {
  return enum_info_of<BiteClosing>(
      "BiteClosing", "How the mouth closes on the aligners (`bite_closing`).",
      {{BiteClosing::Hinge, "hinge", "Hinge",
        "Rotation about the hinge axis of the condyles: the incisors open more\nthan the molars."},
       {BiteClosing::Vertical, "vertical", "Vertical",
        "Translation along the occlusal axis (as the closed mouth of the\nstages)."}});
}
constexpr auto enum_info(qv_json::Tag<RampKind>) {
  return enum_info_of<RampKind>("RampKind", "How a ramp was placed.",
                                {{RampKind::Auto, "auto", "Auto", "Proposed; replaced by the next proposal."},
                                 {RampKind::Manual, "manual", "Manual", "Placed by hand; kept by proposals."}});
}

// Some members matter only for some choices: thickness_mm belongs to Manual and the opening target
// to Auto. Values are stored as given; keeping thickness_mm and min_thickness_mm consistent is up
// to the code that uses them.
struct OcclusalSettings {
  OcclusalMode mode = OcclusalMode::Auto;
  double thickness_mm = 0.75;
  double min_thickness_mm = 0.5;
  double opening_target_mm = 1.5;
  BiteClosing closing = BiteClosing::Hinge;
  double hinge_posterior_mm = 78.0;
  double hinge_height_mm = 38.0;
  bool equilibrate = false;
  uint32_t equilibrate_teeth_per_side = 2;
  double equilibrate_max_mm = 0.3;
  // Field by field; numbers by value, so a NaN is unequal even to itself.
  bool operator==(const OcclusalSettings&) const = default;
};

struct Ramp {
  // A placeholder until the real tooth is set.
  qv_case::Fdi fdi = any_tooth();
  qv_case::Pose pose;
  // Zero until filled in; the 3.0, 2.0 and 1.5 mm of RampSettings are not applied here.
  std::array<double, 3> size_mm{};  // width, depth, height
  RampKind kind = RampKind::Auto;
  bool operator==(const Ramp&) const = default;
};

// The switch and the list are separate, so ramps can stay stored while disabled. Equality compares
// the list in order: the same ramps in another order are a different setting.
struct RampSettings {
  bool enabled = false;
  double width_mm = 3.0;
  double depth_mm = 2.0;
  double height_mm = 1.5;
  double overbite_min_mm = 4.0;
  std::vector<Ramp> ramps;
  bool operator==(const RampSettings&) const = default;
};

struct AlignerBite {
  OcclusalSettings occlusal;
  RampSettings ramps;
  bool operator==(const AlignerBite&) const = default;
};

inline auto json_record(qv_json::Tag<OcclusalSettings>) {
  using namespace qv_json;
  using S = OcclusalSettings;
  // A const object without an initializer compiles only if its members have defaults of their own,
  // so a new number added without one is an error here.
  const S d;
  return record<S>("OcclusalSettings", field_or("mode", &S::mode, d.mode),
                   field_or("thickness_mm", &S::thickness_mm, d.thickness_mm),
                   field_or("min_thickness_mm", &S::min_thickness_mm, d.min_thickness_mm),
                   field_or("opening_target_mm", &S::opening_target_mm, d.opening_target_mm),
                   field_or("closing", &S::closing, d.closing),
                   field_or("hinge_posterior_mm", &S::hinge_posterior_mm, d.hinge_posterior_mm),
                   field_or("hinge_height_mm", &S::hinge_height_mm, d.hinge_height_mm),
                   field_or("equilibrate", &S::equilibrate, d.equilibrate),
                   field_or("equilibrate_teeth_per_side", &S::equilibrate_teeth_per_side, d.equilibrate_teeth_per_side),
                   field_or("equilibrate_max_mm", &S::equilibrate_max_mm, d.equilibrate_max_mm));
}

inline auto json_record(qv_json::Tag<Ramp>) {
  using namespace qv_json;
  // Unlike the settings, a ramp has no fallback for its fields: a placement means something only
  // with tooth, pose, size and kind together.
  return record<Ramp>("Ramp", fdi_field("fdi", &Ramp::fdi), field("pose", &Ramp::pose),
                      field("size_mm", &Ramp::size_mm), field("kind", &Ramp::kind));
}

inline auto json_record(qv_json::Tag<RampSettings>) {
  using namespace qv_json;
  using S = RampSettings;
  const S d;
  return record<S>("RampSettings", field_or("enabled", &S::enabled, d.enabled),
                   field_or("width_mm", &S::width_mm, d.width_mm), field_or("depth_mm", &S::depth_mm, d.depth_mm),
                   field_or("height_mm", &S::height_mm, d.height_mm),
                   field_or("overbite_min_mm", &S::overbite_min_mm, d.overbite_min_mm),
                   field_or_empty("ramps", &S::ramps));
}

inline auto json_record(qv_json::Tag<AlignerBite>) {
  using namespace qv_json;
  // Neither group is tied to a default object here; the fallbacks for single fields sit in each
  // group's own record.
  return record<AlignerBite>("AlignerBite", field_or_empty("occlusal", &AlignerBite::occlusal),
                             field_or_empty("ramps", &AlignerBite::ramps));
}

}  // namespace qva_model
