#pragma once
// Control visits: the parameters of the analysis, the borrowed mesh view it
// receives and the one error of its operations.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::visits {

using Tri = std::array<uint32_t, 3>;

// Where a default comes from: the clinical defaults table, or a stand-in.
using DefaultLookup = std::optional<double> (*)(std::string_view key);

// Used when the clinical defaults give no number for the key.
inline constexpr double kLinearFallbackMm = 0.5;
inline constexpr double kAngularFallbackDeg = 2.0;
inline constexpr double kLagSpeedFallback = 0.75;

struct Params {
  double linear_mm = kLinearFallbackMm;
  double angular_deg = kAngularFallbackDeg;
  double lag_speed = kLagSpeedFallback;
  bool two_pass = true;

  // "tracking_linear", "tracking_angular" and "lag_speed", looked up now.
  static Params defaults(DefaultLookup lookup = nullptr);
  bool operator==(const Params&) const = default;
};

// Missing or null gives the defaults; an object of optional members or an
// array in field order; unknown members are refused by name.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema(DefaultLookup lookup = nullptr);

struct VisitError {
  enum class Kind : uint8_t { Input, ArchFrame, Registration, NoTooth } kind = Kind::Input;
  std::string text;   // Input: the message; ArchFrame: the frame error; Registration: the reason
  std::string what;   // ArchFrame: "plan" or "control scan"

  static VisitError input(std::string m) { return {Kind::Input, std::move(m), {}}; }
  static VisitError arch_frame(std::string what, std::string error) {
    return {Kind::ArchFrame, std::move(error), std::move(what)};
  }
  static VisitError registration(std::string reason) { return {Kind::Registration, std::move(reason), {}}; }
  static VisitError no_tooth() { return {Kind::NoTooth, {}, {}}; }

  std::string message() const;
  std::string debug() const;
  bool operator==(const VisitError&) const = default;
};

template <class T>
using VisitResult = std::expected<T, VisitError>;

// A triangle mesh as the analysis borrows it; never owned or changed.
struct MeshRef {
  std::span<const Vec3> vertices;
  std::span<const Tri> faces;

  // Empty, then face indices (all faces first), then finite coordinates;
  // `name` is how the messages call the mesh.
  VisitResult<void> check(std::string_view name) const;
};

}  // namespace qva_algo::visits
