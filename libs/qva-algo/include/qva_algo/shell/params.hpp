#pragma once
// Records of the aligner shell build: parameters, wall design, report and error.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_geom/error.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/settings.hpp"

namespace qva_algo::shell {

inline constexpr double GUM_CLEARANCE_MAX_MM = 1.0;
inline constexpr double kVoxelMin = 0.04;
inline constexpr double kVoxelMax = 0.5;
// Resource ceilings: these lengths size the band of every field and the base
// of the cast, so a value beyond them would ask for an unbounded field.
inline constexpr double kMaxBlockoutMm = 5.0;
inline constexpr double kMaxThicknessMm = 5.0;
inline constexpr double kMaxClearanceMm = 5.0;
inline constexpr double kMaxBaseHeightMm = 50.0;

struct ShellError {
  enum class Kind : uint8_t { Invalid, VoxelRange, WallTooThin, Geometry } kind = Kind::Invalid;
  std::string text;    // Invalid: the message; VoxelRange: the field name; Geometry: the geometry message
  double value = 0.0;  // VoxelRange: the value; WallTooThin: the thickness
  double voxel = 0.0;  // WallTooThin

  static ShellError invalid(std::string t) { return {Kind::Invalid, std::move(t), 0, 0}; }
  static ShellError voxel_range(std::string name, double v) { return {Kind::VoxelRange, std::move(name), v, 0}; }
  static ShellError wall_too_thin(double t, double v) { return {Kind::WallTooThin, {}, t, v}; }
  static ShellError geometry(std::string t) { return {Kind::Geometry, std::move(t), 0, 0}; }
  std::string message() const;
  std::string debug() const;
  bool operator==(const ShellError&) const = default;
};

// The geometry error of the shell operations.
ShellError geom(const qv_geom::GeomError& e);

template <class T>
using ShellResult = std::expected<T, ShellError>;

struct Design {
  double thickness_mm = 0.0;
  double clearance_mm = 0.0;
  double gum_clearance_mm = 0.0;
  bool operator==(const Design&) const = default;
};

struct Params {
  teeth::Which arch = teeth::Which::All;
  std::vector<uint32_t> stages;
  std::optional<double> thickness_mm;
  std::optional<double> clearance_mm;
  std::optional<double> gum_clearance_mm;
  double model_voxel_mm = 0.1;
  double shell_voxel_mm = 0.1;
  double blockout_mm = 0.3;
  double base_height_mm = 3.0;
  double tolerance_mm = 0.01;
  std::array<double, 3> insertion_axis{0.0, 0.0, 1.0};

  Design design(const qva_model::Settings& settings) const;
  bool operator==(const Params&) const = default;
};

// Object (unknown keys refused by name), positional array, or null for the defaults.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

// The range checks of a build, in their fixed order; the first failure.
std::optional<ShellError> check(const Params& p, const Design& d);

struct Outputs {
  bool model = false;
  bool blockout = false;
  bool shell = false;
};

struct Report {
  std::map<std::string, uint64_t> faces;
  std::map<std::string, uint64_t> full_faces;
  std::map<std::string, double> seconds;
  std::map<std::string, double> deviation_mm;
  double thickness_mm = 0.0;
  double clearance_mm = 0.0;
  double gum_clearance_mm = 0.0;
  bool operator==(const Report&) const = default;
};

qv_json::Value report_to_json(const Report& r);
std::string report_text(const Report& r);

}  // namespace qva_algo::shell
