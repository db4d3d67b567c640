#pragma once
// Check of a hand-made tooth region: present, large and tall enough, not too
// wide, in one piece, off the open edge of the scan and without large holes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/manual/scan.hpp"

namespace qva_algo::manual::region {

using qv_case::Fdi;

namespace issue {
struct NoRegion {
  bool operator==(const NoRegion&) const = default;
};
struct TooSmall {
  double area_mm2 = 0.0, width_mm = 0.0, typical_mm = 0.0;
  bool operator==(const TooSmall&) const = default;
};
struct TooLow {
  double height_mm = 0.0;
  bool operator==(const TooLow&) const = default;
};
struct TooWide {
  double width_mm = 0.0, typical_mm = 0.0;
  bool operator==(const TooWide&) const = default;
};
struct Split {
  size_t parts = 0;
  double share_pct = 0.0;
  bool operator==(const Split&) const = default;
};
struct OnBorder {
  double share_pct = 0.0;
  bool operator==(const OnBorder&) const = default;
};
struct TouchesBorder {
  size_t vertices = 0;
  bool operator==(const TouchesBorder&) const = default;
};
struct BigHole {
  double outline_mm = 0.0;
  bool operator==(const BigHole&) const = default;
};
struct Holes {
  size_t count = 0;
  double outline_mm = 0.0;
  bool operator==(const Holes&) const = default;
};
}  // namespace issue

using RegionIssue = std::variant<issue::NoRegion, issue::TooSmall, issue::TooLow, issue::TooWide, issue::Split,
                                 issue::OnBorder, issue::TouchesBorder, issue::BigHole, issue::Holes>;

// "no_region", "too_small", ...
std::string_view kind(const RegionIssue& i);

struct RegionReport {
  std::vector<RegionIssue> errors;
  std::vector<RegionIssue> warnings;
  size_t vertices = 0;
  double area_mm2 = 0.0;   // rounded to 0.1
  double width_mm = 0.0;   // rounded to 0.01
  double height_mm = 0.0;  // rounded to 0.01
  size_t parts = 0;
  bool operator==(const RegionReport&) const = default;
};

// Members sorted by key, non-finite numbers as null.
qv_json::Value issue_json(const RegionIssue& i);
qv_json::Value report_json(const RegionReport& r);

// Edges used by exactly one triangle, (low, high), ascending.
std::vector<std::array<uint32_t, 2>> border_edges(std::span<const Tri> triangles);

// `local`: each vertex in the arch frame (z occlusal); vertices beyond its
// end use their scan positions. A label field that does not fit the scan
// is read as no region.
RegionReport check_region(const Scan& scan, std::span<const uint16_t> labels, Fdi tooth, std::span<const Vec3> local);

}  // namespace qva_algo::manual::region
