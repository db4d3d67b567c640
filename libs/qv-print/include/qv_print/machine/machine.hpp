#pragma once
// Printer machine parameters: the firmware's "M5000" settings file, every
// entry kept, the values print preparation needs taken out and range-checked.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_print::machine {

// One "M5000" line.
struct MachineParam {
  uint32_t group = 0;
  std::optional<uint32_t> axis;
  char letter = 'A';
  double value = 0.0;
  std::string text;     // the number as written, without its letter
  std::string comment;  // trimmed; empty without ";"

  // "I7 E", or "I0 A1 B" with an axis.
  std::string key() const;
  bool operator==(const MachineParam&) const = default;
};

// The key of a parameter that may not exist in the file.
std::string param_key(uint32_t group, std::optional<uint32_t> axis, char letter);

enum class LightSource { MachineOnly, FileOnly, Combined };
constexpr auto json_enum(qv_json::Tag<LightSource>) {
  return qv_json::enumeration<LightSource>(
      "LightSource",
      {{LightSource::MachineOnly, "machine_only"}, {LightSource::FileOnly, "file_only"}, {LightSource::Combined, "combined"}});
}

enum class ReleaseMode { Slow, Fast };
constexpr auto json_enum(qv_json::Tag<ReleaseMode>) {
  return qv_json::enumeration<ReleaseMode>("ReleaseMode", {{ReleaseMode::Slow, "slow"}, {ReleaseMode::Fast, "fast"}});
}

// Degrees per second over one tilt release cycle.
struct TiltSpeeds {
  double return_high = 0.0;
  double return_low = 0.0;
  double release_low = 0.0;
  double release_high = 0.0;
  bool operator==(const TiltSpeeds&) const = default;
};
inline auto json_record(qv_json::Tag<TiltSpeeds>) {
  using qv_json::field;
  return qv_json::record<TiltSpeeds>("TiltSpeeds", field("return_high", &TiltSpeeds::return_high),
                                     field("return_low", &TiltSpeeds::return_low),
                                     field("release_low", &TiltSpeeds::release_low),
                                     field("release_high", &TiltSpeeds::release_high));
}

struct Release {
  uint32_t first_layers = 0;
  double first_ms = 0.0;
  double after_ms = 0.0;
  TiltSpeeds first_speeds;
  TiltSpeeds after_speeds;
  bool operator==(const Release&) const = default;
};
inline auto json_record(qv_json::Tag<Release>) {
  using qv_json::field;
  return qv_json::record<Release>("Release", field("first_layers", &Release::first_layers),
                                  field("first_ms", &Release::first_ms), field("after_ms", &Release::after_ms),
                                  field("first_speeds", &Release::first_speeds),
                                  field("after_speeds", &Release::after_speeds));
}

struct MachineParamsError {
  enum class Kind { Line, Param };
  Kind kind = Kind::Line;
  uint32_t line = 0;  // Line: 1-based
  std::string key;    // Param
  std::string text;

  static MachineParamsError at_line(uint32_t line, std::string text);
  static MachineParamsError param(std::string key, std::string text);
  // "print-machine-params: line 5: ..." / "print-machine-params: I7 E: missing".
  std::string message() const;
  std::string debug() const;
  bool operator==(const MachineParamsError&) const = default;
};

template <class T>
using MachineResult = std::expected<T, MachineParamsError>;

// Typed reads over a list of entries.
struct Typed {
  std::span<const MachineParam> entries;

  MachineResult<double> need(uint32_t group, std::optional<uint32_t> axis, char letter) const;
  // axis0: read on axis 0, else without an axis.
  MachineResult<double> within(uint32_t group, bool axis0, char letter, double lo, double hi) const;
  MachineResult<TiltSpeeds> speeds(uint32_t group, std::array<char, 4> letters) const;
  MachineResult<Release> release(uint32_t speeds_group, uint32_t mode_group, char first_letter,
                                 char after_letter) const;
};

struct MachineParams {
  std::string name;
  std::string source;
  double z_travel_mm = 0.0;
  double tilt_angle_deg = 0.0;
  double tank_target_c = 0.0;
  double preheat_target_c = 0.0;
  double heat_cycle_limit_min = 0.0;
  LightSource light_source = LightSource::MachineOnly;
  uint16_t light_pwm = 0;
  double vat_max_ml = 0.0;
  double vat_min_level_mm = 0.0;
  std::array<double, 2> vat_size_mm{};
  bool resin_estimate = false;
  Release slow;
  Release fast;
  double estimate_correction_ms = 0.0;
  double first_layers_rest_s = 0.0;
  std::vector<MachineParam> entries;
  bool saved = false;

  static MachineResult<MachineParams> parse(std::string_view name, std::string_view source, std::string_view text);
  // The built-in "DENTAL 45" set of the Saturn 4 Ultra 16K.
  static MachineParams dental_45();
  std::optional<double> get(uint32_t group, std::optional<uint32_t> axis, char letter) const;
  bool operator==(const MachineParams&) const = default;
};

// The text of the built-in parameter file.
std::string_view dental_45_text();
inline constexpr std::string_view kDental45Name = "DENTAL 45";
inline constexpr std::string_view kDental45Source = "100MachineParams_DENTAL_45.gcode";

inline auto json_record(qv_json::Tag<MachineParams>) {
  using qv_json::field;
  using M = MachineParams;
  return qv_json::record<M>(
      "MachineParams", field("name", &M::name), field("source", &M::source), field("z_travel_mm", &M::z_travel_mm),
      field("tilt_angle_deg", &M::tilt_angle_deg), field("tank_target_c", &M::tank_target_c),
      field("preheat_target_c", &M::preheat_target_c), field("heat_cycle_limit_min", &M::heat_cycle_limit_min),
      field("light_source", &M::light_source), field("light_pwm", &M::light_pwm), field("vat_max_ml", &M::vat_max_ml),
      field("vat_min_level_mm", &M::vat_min_level_mm), field("vat_size_mm", &M::vat_size_mm),
      field("resin_estimate", &M::resin_estimate), field("slow", &M::slow), field("fast", &M::fast),
      field("estimate_correction_ms", &M::estimate_correction_ms),
      field("first_layers_rest_s", &M::first_layers_rest_s), field("entries", &M::entries), field("saved", &M::saved));
}

}  // namespace qv_print::machine

// `letter` is a one-character text and `axis` is left out when absent.
template <>
struct qv_json::Codec<qv_print::machine::MachineParam> {
  static void write(Sink& s, const qv_print::machine::MachineParam& p);
  static Result<qv_print::machine::MachineParam> read(const Value& v);
};
