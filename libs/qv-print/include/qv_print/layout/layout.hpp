#pragma once
// Plate layout: supported parts nested onto as few build plates as possible
// on a 0.25 mm raster, with quarter turns about z, a gap between parts and an
// empty margin. Plates keep their occupied cells as sorted span lists per
// row, so a collision test is one binary search per row of the part.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv_print/layout/hull.hpp"
#include "qv_print/part/part.hpp"
#include "qv_print/profile/profile.hpp"

namespace qv_print::layout {

struct LayoutError {
  enum class Kind { PartTooTall, PartTooBig, InvalidFootprint, InvalidLayout };
  Kind kind = Kind::InvalidLayout;
  std::string id;                 // PartTooTall, PartTooBig
  float height_mm = 0.0f;         // PartTooTall
  float build_height_mm = 0.0f;   // PartTooTall
  std::array<float, 2> size_mm{};  // PartTooBig: the outline's bounding box
  std::array<float, 2> room_mm{};  // PartTooBig: inside the margins
  std::string text;               // InvalidFootprint, InvalidLayout

  std::string message() const;
  bool operator==(const LayoutError&) const = default;
};

template <class T>
using LayoutResult = std::expected<T, LayoutError>;

struct Grid {
  std::array<double, 2> origin_mm{};
  double cell_mm = 0.25;
  int32_t cols = 0;
  int32_t rows = 0;
  int32_t slack_cells = 8;

  static LayoutResult<Grid> make(const profile::PrinterProfile& p, float gap_mm, float margin_mm);
};

LayoutResult<void> check_params(const profile::PrinterProfile& p, float gap_mm, float margin_mm);

// Cells (row, x0, x1), x0..x1 inclusive.
struct CellSpan {
  int32_t row = 0;
  int32_t x0 = 0;
  int32_t x1 = 0;
  bool operator==(const CellSpan&) const = default;
};

// The cell spans of a convex outline (closed from the last point to the first).
std::vector<CellSpan> rasterise(const std::vector<Pt2>& outline, double cell_mm);
// The outline grown by `gap`: its points and the 16-gon around each, hulled.
std::vector<Pt2> grow(const std::vector<Pt2>& outline, double gap);

struct Turned {
  std::vector<CellSpan> spans;
  std::vector<CellSpan> grown;
  std::array<double, 2> min_mm{};
  int32_t width = 1;
  int32_t height = 1;

  static Turned make(const std::vector<Pt2>& hull, uint8_t quarter_turns, double gap_mm, double cell_mm);
};

struct Part {
  std::array<Turned, 4> turned;
  int64_t height_key = 0;
  double area_mm2 = 0.0;
  float height_mm = 0.0f;

  static LayoutResult<Part> make(const part::Footprint& fp, float max_height_mm, float gap_mm, const Grid& grid);
};

struct Placement {
  size_t part = 0;
  std::array<float, 2> offset_mm{};
  uint8_t quarter_turns = 0;
  bool operator==(const Placement&) const = default;
};

struct Plate {
  std::vector<Placement> placements;  // by part index
  bool operator==(const Plate&) const = default;
};

struct Occupancy {
  struct Span {
    int32_t x0 = 0;
    int32_t x1 = 0;
  };
  std::vector<std::vector<Span>> rows;
  std::vector<Placement> placements;

  explicit Occupancy(const Grid& g) : rows(size_t(g.rows)) {}
  // Places the part by mode (0: lowest top edge, 1: lowest bottom edge, 2:
  // leftmost) among the turns of `mask`; false leaves the plate unchanged.
  bool place(size_t index, const Part& part, const Grid& grid, int mode, unsigned mask);
  // The leftmost x in 0..bound where the turned part's cells meet nothing.
  std::optional<int32_t> leftmost(const Turned& t, int32_t row, int32_t bound) const;
  void insert_span(int32_t row, int32_t x0, int32_t x1);
};

struct Strategy {
  int mode = 0;
  unsigned mask = 15;
};
inline constexpr std::array<Strategy, 9> kStrategies = {
    Strategy{0, 15}, Strategy{1, 15}, Strategy{2, 15}, Strategy{0, 5}, Strategy{0, 10},
    Strategy{2, 1},  Strategy{2, 2},  Strategy{1, 1},  Strategy{1, 2}};

struct Packing {
  std::vector<Occupancy> plates;
  double height_sum_mm = 0.0;
  std::vector<size_t> counts;
};

std::optional<Packing> pack(const std::vector<Part>& parts, const std::vector<size_t>& order, const Grid& grid,
                            Strategy s);

// Every footprint placed exactly once, on the best of the nine strategies.
LayoutResult<std::vector<Plate>> nest(const std::vector<part::Footprint>& footprints,
                                      const profile::PrinterProfile& profile, float gap_mm, float margin_mm);

}  // namespace qv_print::layout
