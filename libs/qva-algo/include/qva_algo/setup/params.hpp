#pragma once
// Parameters of the automatic treatment setup: the JSON record of the
// planning command with its defaults and schema, the values the case's setup
// settings stand for, the checks the command makes before any work, and the
// working configuration of one arch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/settings.hpp"

namespace qva_algo::setup {

using teeth::Which;

// Smallest derotation excess that counts, degrees.
inline constexpr double MIN_DEROTATION_DEG = 0.5;

enum class AlignScope : uint8_t { Anterior, Premolars, All };
enum class Leveling : uint8_t { Smooth, Flat, None };
enum class Midline : uint8_t { Keep, Center, Balance };
enum class Therapy : uint8_t { Ipr, Exp, Pro };
enum class IprZone : uint8_t { None, Anterior, AnteriorPremolars, All };

constexpr auto json_enum(qv_json::Tag<AlignScope>) {
  return qv_json::enumeration<AlignScope>(
      "AlignScope", {{AlignScope::Anterior, "anterior"}, {AlignScope::Premolars, "premolars"}, {AlignScope::All, "all"}});
}
constexpr auto json_enum(qv_json::Tag<Leveling>) {
  return qv_json::enumeration<Leveling>(
      "Leveling", {{Leveling::Smooth, "smooth"}, {Leveling::Flat, "flat"}, {Leveling::None, "none"}});
}
constexpr auto json_enum(qv_json::Tag<Midline>) {
  return qv_json::enumeration<Midline>(
      "Midline", {{Midline::Keep, "keep"}, {Midline::Center, "center"}, {Midline::Balance, "balance"}});
}
constexpr auto json_enum(qv_json::Tag<Therapy>) {
  return qv_json::enumeration<Therapy>("Therapy",
                                       {{Therapy::Ipr, "ipr"}, {Therapy::Exp, "exp"}, {Therapy::Pro, "pro"}});
}
constexpr auto json_enum(qv_json::Tag<IprZone>) {
  return qv_json::enumeration<IprZone>("IprZone", {{IprZone::None, "none"},
                                                   {IprZone::Anterior, "anterior"},
                                                   {IprZone::AnteriorPremolars, "anterior_premolars"},
                                                   {IprZone::All, "all"}});
}

// The working parameters of one arch; built by Params::config.
struct Config {
  std::vector<Therapy> priority;
  double line_sigma_mm = 0, pos_tol_mm = 0, normal_tol_mm = 0, rot_tol_deg = 0, max_derotation_deg = 0,
         vertical_max_mm = 0, post_normal_tol_mm = 0, post_rot_tol_deg = 0, level_tol_mm = 0,
         contact_tol_mm = 0, incisor_weight = 0;
  double expansion_posterior_mm = 0, expansion_canine_mm = 0;
  double advance_max_mm = 0, retract_max_mm = 0, ipr_surface_cap_mm = 0, enamel_fraction = 0, distal_max_mm = 0;
  bool level_canines = false, fix_molars = false, fix_third = false, fix_canines = false, align_fixed = false,
       close_spaces = false;
  AlignScope align_scope = AlignScope::All;
  Leveling leveling = Leveling::Smooth;
  Midline midline = Midline::Keep;
  IprZone ipr_zone = IprZone::AnteriorPremolars;
  bool operator==(const Config&) const = default;
};

struct Params {
  Which arch = Which::All;
  AlignScope align_scope = AlignScope::All;
  double line_sigma_mm = 5.0;
  double pos_tol_mm = 0.1;
  double normal_tol_mm = 0.1;
  double rot_tol_deg = 1.0;
  double post_normal_tol_mm = 0.3;
  double post_rot_tol_deg = 5.0;
  double max_derotation_deg = 35.0;
  Leveling leveling = Leveling::Smooth;
  double vertical_max_mm = 1.0;
  double level_tol_mm = 0.5;
  bool level_canines = false;
  bool fix_molars = false;
  bool fix_third = true;
  bool fix_canines = false;
  bool align_fixed = true;
  double contact_tol_mm = 0.15;
  double incisor_weight = 4.0;
  Midline midline = Midline::Keep;
  bool close_spaces = true;
  std::vector<Therapy> priority{Therapy::Ipr, Therapy::Exp, Therapy::Pro};
  double expansion_upper_mm = 2.0;
  double expansion_lower_posterior_mm = 2.0;
  double expansion_lower_canine_mm = 0.0;
  double advance_max_mm = 1.0;
  double retract_max_mm = 2.0;
  IprZone ipr_zone = IprZone::AnteriorPremolars;
  double ipr_surface_cap_mm = 0.25;
  double enamel_fraction = 0.5;
  double distal_max_mm = 0.0;
  std::vector<uint8_t> excluded;
  std::vector<std::array<double, 3>> line;

  // The 17 tabled numbers from the clinical defaults, the rest fixed.
  static Params defaults();
  static Params from_settings(const qva_model::SetupSettings& s);
  Config config(bool lower) const;
  std::vector<Vec3> line_points() const;
  bool operator==(const Params&) const = default;
};

// Object only; a missing key takes the default, an unknown key, a null or
// a value of the wrong kind fails naming the key.
qv_json::Result<Params> read_params(const qv_json::Value& v);
// All 33 keys, in declaration order when written as text.
std::string params_text(const Params& p);
qv_json::Value params_value(const Params& p);
// Draft 2020-12 root schema with "$defs".
qv_json::Value params_schema();

// The command's checks before any work, in their order; the first failing
// one's text. Beyond the sign and finiteness tests, each number with a
// stored setup-settings range must lie inside it: an enamel fraction of 3
// would plan more reduction than the tooth has enamel.
std::optional<std::string> check(const Params& p);

// The parameters of the planning command resolved against the case's
// settings: the settings' record, overwritten key by key by a given object
// (null: nothing given), read back, then checked.
std::expected<Params, std::string> resolve(const qva_model::SetupSettings& settings, const qv_json::Value& given);

}  // namespace qva_algo::setup
