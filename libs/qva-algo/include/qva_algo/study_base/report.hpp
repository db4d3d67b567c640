/*
 * Gathers what a study-model run produced: a record per arch nested in one record for the whole
 * run, plus the meshes themselves. The report records are plain values that compare member by
 * member and convert to JSON through overloads picked by argument type. Design angles sit beside
 * the measured ones, so a reader can compare the two without the mesh.
 */
#pragma once
// The report of a study-model run and the run's output.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/study_base/outline.hpp"
#include "qva_algo/study_base/params.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::study_base {

struct CommonFrame {
  Vec3 origin{};
  Vec3 x{}, y{}, z{};
  std::string raphe_source;  // "upper_symmetry", "lower_symmetry", "arch_frame"
  std::string plane_source;  // "cusp_tips", "arch_frame"
  bool operator==(const CommonFrame&) const = default;
};

struct Plane {
  Vec3 point{};
  Vec3 normal{};
  bool operator==(const Plane&) const = default;
};

struct WallMeasure {
  std::string name;
  double area_mm2 = 0.0;
  double to_base_deg = 0.0;
  double deviation_deg = 0.0;
  Vec3 normal{};
  double offset_mm = 0.0;
  bool operator==(const WallMeasure&) const = default;
};

struct Tunnel {
  Vec3 at{};
  // Length around the tunnel, not its width: a round one 1 mm across has a loop of about 3.14 mm.
  double loop_mm = 0.0;
  bool operator==(const Tunnel&) const = default;
};

struct Warning {
  std::string code;
  std::string arch;  // "upper", "lower", or empty for the pair
  std::string detail;
  bool operator==(const Warning&) const = default;
};

struct ArchReport {
  double height_mm = 0.0;
  double anatomic_mm = 0.0;
  double art_mm = 0.0;
  double depth_mm = 0.0;
  double land_mm = 0.0;
  Plane base_plane;
  CommonFrame frame;
  outline::Outline outline;
  std::map<std::string, double> design_angles_deg;
  std::map<std::string, double> measured_angles_deg;
  std::vector<WallMeasure> walls;
  double base_tilt_deg = 0.0;
  double measured_height_mm = 0.0;
  uint64_t faces = 0;
  bool watertight = false;
  uint64_t components = 0;
  // Empty is distinct from 0, which is the genus of a closed surface without handles, such as a
  // sphere.
  std::optional<int64_t> genus;
  uint64_t tunnels_closed = 0;
  std::vector<Tunnel> tunnels;
  uint64_t open_edges = 0;
  uint64_t nonmanifold_edges = 0;
  uint64_t loose_pieces = 0;
  double seconds = 0.0;

  // Handles beyond the reported tunnels (0 when the model is not closed).
  uint64_t tunnels_made() const;
  // `seconds` takes part in equality, so two runs with identical geometry still differ unless
  // their clocks give the same duration.
  bool operator==(const ArchReport&) const = default;
};

struct Report {
  Style style = Style::European;
  CommonFrame frame;
  Plane occlusal_plane;
  Plane back_plane;
  bool paired = false;
  // Iterates in key order, not insertion order: "lower" comes before "upper".
  std::map<std::string, ArchReport> arches;
  std::optional<double> total_height_mm;
  std::optional<double> measured_total_height_mm;
  std::optional<double> back_coplanarity_deg;
  std::optional<double> back_offset_mm;
  std::vector<Warning> warnings;
  bool operator==(const Report&) const = default;
};

// Each mesh is optional on its own, so the result of a single arch fits the same type as that of a
// pair.
struct Output {
  Report report;
  std::optional<qv_mesh::TriMesh> upper;
  std::optional<qv_mesh::TriMesh> lower;
};

qv_json::Value to_json(const CommonFrame& f);
qv_json::Value to_json(const Plane& p);
qv_json::Value to_json(const WallMeasure& w);
qv_json::Value to_json(const Tunnel& t);
qv_json::Value to_json(const Warning& w);
qv_json::Value to_json(const ArchReport& a);
qv_json::Value to_json(const Report& r);

}  // namespace qva_algo::study_base
