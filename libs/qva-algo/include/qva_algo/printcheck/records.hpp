#pragma once
// Records of the print check of one printable mesh: what it looks at, what it
// found, the reach of an aligner shell to its teeth, their JSON form (keys in
// byte order, absent and non-finite values as null) and the problem texts in
// the export language.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/report/text.hpp"

namespace qva_algo::printcheck {

using report::text::Lang;
using Vec3d = std::array<double, 3>;

struct CheckOptions {
  bool self_intersections = true;
  std::optional<double> min_thickness_mm;
  uint64_t thickness_samples = 20000;
  std::optional<Vec3d> build_plate_mm = Vec3d{203.68, 110.37, 220.0};
  std::optional<uint32_t> max_genus = 0;
  bool operator==(const CheckOptions&) const = default;
};

// Unknown fields refused, missing ones at their defaults.
qv_json::Result<CheckOptions> read_options(const qv_json::Value& v);
qv_json::Value options_schema();

enum class Code : uint8_t {
  Empty,
  BoundaryEdges,
  NonManifoldEdges,
  FlippedEdges,
  Degenerate,
  Pieces,
  SelfIntersections,
  Genus,
  NonPositiveVolume,
  TooThin,
  DoesNotFit,
  Flap,
};

std::string_view code_name(Code c);

struct Problem {
  Code code = Code::Empty;
  int64_t count = 0;        // the counted kinds; the genus for Genus
  std::vector<Vec3d> at;    // Genus: places of the holes
  double min_mm = 0.0;      // TooThin
  double limit_mm = 0.0;    // TooThin
  Vec3d size_mm{};          // DoesNotFit
  Vec3d plate_mm{};         // DoesNotFit
  std::string text(Lang lang) const;
  bool operator==(const Problem&) const = default;
};

struct Fin {
  Vec3d at{};
  double max_mm = 0.0;
  uint64_t vertices = 0;
  std::optional<qv_case::Fdi> fdi;
  bool operator==(const Fin&) const = default;
};

struct Reach {
  double max_mm = 0.0;
  double p9999_mm = 0.0;
  double median_mm = 0.0;
  uint64_t n_far = 0;
  uint64_t n_bar = 0;
  double limit_mm = 0.0;
  std::vector<Fin> fins;
  bool operator==(const Reach&) const = default;
};

struct PrintCheck {
  uint64_t triangles = 0;
  uint64_t vertices = 0;
  uint64_t boundary_edges = 0;
  uint64_t nonmanifold_edges = 0;
  uint64_t flipped_edges = 0;
  uint64_t degenerate = 0;
  uint64_t pieces = 0;
  std::optional<int64_t> genus;
  std::optional<uint64_t> self_intersections;
  std::vector<std::array<uint32_t, 2>> intersecting_pairs;
  double volume_mm3 = 0.0;
  Vec3d bounds_min{};
  Vec3d bounds_max{};
  Vec3d size_mm{};
  std::optional<bool> fits_plate;
  std::optional<double> min_thickness_mm;
  std::optional<Reach> reach;
  bool ok = false;
  std::vector<Problem> problems;

  std::vector<std::string> problem_texts(Lang lang) const;
  bool operator==(const PrintCheck&) const = default;
};

qv_json::Value to_json(const Problem& p);
qv_json::Value to_json(const Fin& f);
qv_json::Value to_json(const Reach& r);
qv_json::Value to_json(const PrintCheck& c);

}  // namespace qva_algo::printcheck
