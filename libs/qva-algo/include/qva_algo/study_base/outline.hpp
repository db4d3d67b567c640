#pragma once
// The plan outline of a study-model base: a convex polygon cut out of a
// large square by named half-planes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::study_base::outline {

// The tag of an edge that is still a side of the starting square.
inline constexpr uint64_t kNoWall = std::numeric_limits<uint64_t>::max();

struct HalfPlane {
  std::string name;
  Vec2 n{};  // outward normal
  // Keeps n·p <= c; not finite: not placed, keeps everything.
  double c = -std::numeric_limits<double>::infinity();

  // Normal (side sin a, -cos a), not placed: angle 0 is a back wall.
  static HalfPlane at_angle(std::string_view name, double angle_deg, double side);
  bool operator==(const HalfPlane&) const = default;
};

struct Outline {
  std::vector<Vec2> points;          // counter-clockwise
  std::vector<uint64_t> edge_wall;   // per edge: index into walls, or kNoWall
  std::vector<HalfPlane> walls;      // as given, placed or not

  static Outline make(std::vector<HalfPlane> walls);
  // The wall of the first edge whose wall has that name.
  std::optional<HalfPlane> edge(std::string_view name) const;
  double edge_length(std::string_view name) const;
  std::optional<double> interior_deg(std::string_view a, std::string_view b) const;
  double area() const;
  bool contains(const Vec2& p, double margin) const;
  bool operator==(const Outline&) const = default;
};

qv_json::Value to_json(const Outline& o);

}  // namespace qva_algo::study_base::outline
