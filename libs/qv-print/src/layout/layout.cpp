/*
 * Arranges part footprints on as few plates as it can by packing them on a grid of square cells.
 * nest checks the parameters, turns each footprint into a Part with its four quarter turns
 * rasterised to cell spans, sorts the parts, and runs pack once per strategy, keeping the best
 * result. An Occupancy is one plate being filled: it stores blocked cells per row as sorted spans,
 * which leftmost searches and insert_span extends. The gap is added only to parts already placed,
 * so it counts once between two neighbours.
 */
#include "qv_print/layout/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>

#include "qv_base/numtext.hpp"

namespace qv_print::layout {

namespace {

// Converting an out-of-range double or NaN to an integer is undefined behaviour, so both ends are
// clamped and NaN becomes 0.
int32_t sat_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  // The limit is 2^63, because the largest int64_t has no exact double; comparing with >= catches
  // that value before the cast.
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return int64_t(v);
}

std::string pair_text(const std::array<float, 2>& p) {
  return "[" + qv_base::num_debug(p[0]) + ", " + qv_base::num_debug(p[1]) + "]";
}

LayoutError invalid_layout(std::string text) {
  LayoutError e;
  e.kind = LayoutError::Kind::InvalidLayout;
  e.text = std::move(text);
  return e;
}

LayoutError invalid_footprint(std::string text) {
  LayoutError e;
  e.kind = LayoutError::Kind::InvalidFootprint;
  e.text = std::move(text);
  return e;
}

// Turns counter-clockwise by k quarters. Swapping and negating coordinates is exact, with none of
// the rounding that sine and cosine would bring.
Pt2 turn(const Pt2& p, uint8_t k) {
  switch (k & 3) {
    case 1: return {-p[1], p[0]};
    case 2: return {-p[0], -p[1]};
    case 3: return {p[1], -p[0]};
    default: return p;
  }
}

}  // namespace

std::string LayoutError::message() const {
  switch (kind) {
    case Kind::PartTooTall:
      return fmt::format("print-part-too-tall: {} is {:.2f} mm tall, the printer builds up to {:.2f} mm", id,
                         height_mm, build_height_mm);
    case Kind::PartTooBig:
      return "print-part-too-big: " + id + " needs " + pair_text(size_mm) + " mm, the plate has " +
             pair_text(room_mm) + " mm inside the margins";
    case Kind::InvalidFootprint: return "print-invalid-footprint: " + text;
    case Kind::InvalidLayout: return "print-invalid-layout: " + text;
  }
  return "print-invalid-layout: " + text;
}

LayoutResult<Grid> Grid::make(const profile::PrinterProfile& p, float gap_mm, float margin_mm) {
  if (!(std::isfinite(gap_mm) && gap_mm >= 0.0f && std::isfinite(margin_mm) && margin_mm >= 0.0f))
    return std::unexpected(invalid_layout("gap " + qv_base::num_plain(gap_mm) + " mm and margin " +
                                          qv_base::num_plain(margin_mm) + " mm must be finite and not negative"));
  const double m = margin_mm;
  // There are four cells per millimetre, and a partial cell at the end is dropped. A 100 mm side
  // with a 2 mm margin gives (100 - 4) * 4 = 384 columns.
  const double cols = std::floor((double(p.build_mm[0]) - 2.0 * m) * 4.0);
  const double rows = std::floor((double(p.build_mm[1]) - 2.0 * m) * 4.0);
  // The upper bound keeps the casts to int32_t below in range, and the negated form also rejects
  // NaN.
  if (!(cols >= 1.0 && cols < 2147483647.0 && rows >= 1.0 && rows < 2147483647.0))
    return std::unexpected(invalid_layout("a margin of " + qv_base::num_plain(m) + " mm leaves no room on a [" +
                                          qv_base::num_debug(p.build_mm[0]) + ", " + qv_base::num_debug(p.build_mm[1]) +
                                          ", " + qv_base::num_debug(p.build_mm[2]) + "] mm plate"));
  Grid g;
  g.origin_mm = {m, m};
  g.cols = int32_t(cols);
  g.rows = int32_t(rows);
  return g;
}

// Runs the same checks as nest and discards the grid, so bad settings can be reported before there
// are any footprints.
LayoutResult<void> check_params(const profile::PrinterProfile& p, float gap_mm, float margin_mm) {
  auto g = Grid::make(p, gap_mm, margin_mm);
  if (!g) return std::unexpected(std::move(g.error()));
  return {};
}

// Returns one span per cell row, covering every cell the outline touches, borders included. A 1 mm
// square at the origin with c = 0.25 takes 5 x 5 cells, because its far edges lie on the start of
// cell 4. A single span per row is only exact for convex outlines, so callers pass hulls.
std::vector<CellSpan> rasterise(const std::vector<Pt2>& pts, double c) {
  std::vector<CellSpan> out;
  if (pts.empty()) return out;
  double lo = pts[0][1], hi = pts[0][1];
  for (const auto& p : pts) {
    lo = std::min(lo, p[1]);
    hi = std::max(hi, p[1]);
  }
  const int32_t r0 = sat_i32(std::floor(lo / c)), r1 = sat_i32(std::floor(hi / c));
  const size_t n = pts.size();
  // The counter is 64-bit so that the loop still ends when r1 is the largest int32_t.
  for (int64_t r = r0; r <= r1; ++r) {
    const double y0 = double(r) * c, y1 = y0 + c;
    double xmin = INFINITY, xmax = -INFINITY;
    bool any = false;
    auto take = [&](double x) {
      any = true;
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
    };
    for (size_t i = 0; i < n; ++i) {
      const Pt2& a = pts[i];
      const Pt2& b = pts[(i + 1) % n];
      if (a[1] >= y0 && a[1] <= y1) take(a[0]);
      const double ylo = std::min(a[1], b[1]), yhi = std::max(a[1], b[1]);
      // The widest points of a row are either vertices inside it or places where an edge crosses
      // its borders. The strict comparisons leave out horizontal edges, which would divide by
      // zero, and end points already taken above.
      for (double yl : {y0, y1})
        if (ylo < yl && yl < yhi) take(a[0] + (yl - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
    }
    if (any) out.push_back({int32_t(r), sat_i32(std::floor(xmin / c)), sat_i32(std::floor(xmax / c))});
  }
  return out;
}

// Adds 16 offsets around each point, the corners of a regular 16-gon whose sides are g from its
// centre. The hull of them all therefore contains everything within g of the outline, reaching
// about 2% further at the corners.
std::vector<Pt2> grow(const std::vector<Pt2>& pts, double g) {
  static constexpr Pt2 kBase[4] = {{1.0, 0.198912367379658},
                                   {0.8477590650225735, 0.5664544973505214},
                                   {0.5664544973505214, 0.8477590650225735},
                                   {0.198912367379658, 1.0}};
  std::vector<Pt2> out;
  out.reserve(pts.size() * 17);
  for (const auto& p : pts) {
    out.push_back(p);
    for (uint8_t k = 0; k < 4; ++k)
      for (const auto& b : kBase) {
        const Pt2 d = turn({b[0] * g, b[1] * g}, k);
        out.push_back({p[0] + d[0], p[1] + d[1]});
      }
  }
  return convex_hull(std::move(out));
}

Turned Turned::make(const std::vector<Pt2>& hull, uint8_t k, double gap, double c) {
  Turned t;
  std::vector<Pt2> pts;
  pts.reserve(hull.size());
  for (const auto& p : hull) pts.push_back(turn(p, k));
  // The outline is shifted so its lowest x and y become 0, which makes cell indices start at 0.
  // place needs min_mm later to undo this shift.
  t.min_mm = {INFINITY, INFINITY};
  for (const auto& p : pts) {
    t.min_mm[0] = std::min(t.min_mm[0], p[0]);
    t.min_mm[1] = std::min(t.min_mm[1], p[1]);
  }
  for (auto& p : pts) p = {p[0] - t.min_mm[0], p[1] - t.min_mm[1]};
  t.spans = rasterise(pts, c);
  t.width = 1;
  t.height = 1;
  if (!t.spans.empty()) {
    int32_t w = 0, h = 0;
    for (const auto& s : t.spans) {
      w = std::max(w, s.x1 + 1);
      h = std::max(h, s.row + 1);
    }
    t.width = w;
    t.height = h;
  }
  // spans is what must be free when placing, grown is what gets blocked afterwards. Growing
  // reaches below 0, so these spans can have negative rows and columns.
  t.grown = gap > 0.0 ? rasterise(grow(pts, gap), c) : t.spans;
  return t;
}

// Rejects a footprint that is not finite, is too tall, or fits the grid in none of its four turns.
// A height equal to the limit is accepted.
LayoutResult<Part> Part::make(const part::Footprint& fp, float max_h, float gap, const Grid& grid) {
  bool finite = !fp.points.empty();
  for (const auto& p : fp.points) finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
  if (!finite) return std::unexpected(invalid_footprint(fp.id + ": the footprint needs at least one point, all finite"));
  if (!(std::isfinite(fp.height_mm) && fp.height_mm >= 0.0f))
    return std::unexpected(invalid_footprint(fp.id + ": height " + qv_base::num_plain(fp.height_mm) + " mm"));
  if (fp.height_mm > max_h) {
    LayoutError e;
    e.kind = LayoutError::Kind::PartTooTall;
    e.id = fp.id;
    e.height_mm = fp.height_mm;
    e.build_height_mm = max_h;
    return std::unexpected(e);
  }
  std::vector<Pt2> pts;
  pts.reserve(fp.points.size());
  for (const auto& p : fp.points) pts.push_back({double(p[0]), double(p[1])});
  const auto hull = convex_hull(std::move(pts));
  Part part;
  bool fits = false;
  for (uint8_t k = 0; k < 4; ++k) {
    part.turned[k] = Turned::make(hull, k, double(gap), grid.cell_mm);
    fits = fits || (part.turned[k].width <= grid.cols && part.turned[k].height <= grid.rows);
  }
  if (!fits) {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto& p : hull) {
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
    LayoutError e;
    e.kind = LayoutError::Kind::PartTooBig;
    e.id = fp.id;
    e.size_mm = {float(x1 - x0), float(y1 - y0)};
    e.room_mm = {float(grid.cols * grid.cell_mm), float(grid.rows * grid.cell_mm)};
    return std::unexpected(e);
  }
  // Whole millimetres only, so parts of 12.1 and 12.9 mm tie on height in nest and the area
  // decides.
  part.height_key = sat_i64(std::floor(double(fp.height_mm)));
  double twice = 0.0;
  for (size_t i = 0; i < hull.size(); ++i) {
    const Pt2& a = hull[i];
    const Pt2& b = hull[(i + 1) % hull.size()];
    // Shoelace sum, which is twice the area: a 2 x 3 mm rectangle sums to 12 and yields 6. One or
    // two hull points give 0.
    twice += a[0] * b[1] - b[0] * a[1];
  }
  part.area_mm2 = std::abs(twice) / 2.0;
  part.height_mm = fp.height_mm;
  return part;
}

// Finds the smallest x up to bound where the shape is free with its first row at j. The caller
// must keep j + t.height within the rows.
std::optional<int32_t> Occupancy::leftmost(const Turned& t, int32_t j, int32_t bound) const {
  int32_t x = 0;
  if (x > bound) return std::nullopt;
  size_t i = 0;
  while (i < t.spans.size()) {
    const CellSpan& s = t.spans[i];
    const auto& row = rows[size_t(j + s.row)];
    const int64_t hi = int64_t(x) + s.x1;
    // Spans in a row are sorted and disjoint, so only the last one starting at or before hi can
    // overlap.
    auto it = std::upper_bound(row.begin(), row.end(), hi, [](int64_t v, const Span& sp) { return v < sp.x0; });
    if (it != row.begin() && int64_t(std::prev(it)->x1) >= int64_t(x) + s.x0) {
      // Jumps just past the blocking span, since each position in between would hit it too. A
      // shape span 0 to 4 against blocked 3 to 9 moves x from 0 to 10. Rows already checked may
      // collide at the new x, so the scan restarts; x only grows, so it ends.
      x = std::prev(it)->x1 - s.x0 + 1;
      if (x > bound) return std::nullopt;
      i = 0;
      continue;
    }
    ++i;
  }
  return x;
}

// Keeps the row sorted with no overlapping or touching spans, which leftmost relies on. Inserting
// 5 to 7 between 0 to 4 and 8 to 9 leaves a single span 0 to 9.
void Occupancy::insert_span(int32_t r, int32_t a, int32_t b) {
  auto& row = rows[size_t(r)];
  auto first = std::lower_bound(row.begin(), row.end(), int64_t(a) - 1,
                                [](const Span& sp, int64_t v) { return int64_t(sp.x1) < v; });
  auto last = first;
  while (last != row.end() && int64_t(last->x0) <= int64_t(b) + 1) ++last;
  Span merged{a, b};
  for (auto it = first; it != last; ++it) {
    merged.x0 = std::min(merged.x0, it->x0);
    merged.x1 = std::max(merged.x1, it->x1);
  }
  const auto pos = row.erase(first, last);
  row.insert(pos, merged);
}

// Collects candidate positions for the turns allowed by mask, then picks one and blocks its cells.
// Mode 0 ranks by the row where the part ends, mode 2 by column, and other modes by the row where
// it starts. On failure the plate is left unchanged, so pack can go on to the next one.
bool Occupancy::place(size_t index, const Part& part, const Grid& grid, int mode, unsigned mask) {
  struct Cand {
    int64_t key, key2;
    int32_t x;
    uint8_t k;
    int32_t j;
  };
  std::vector<Cand> cands;
  std::optional<int64_t> best;
  const int64_t slack = grid.slack_cells;
  for (uint8_t k = 0; k < 4; ++k) {
    if (!((mask >> k) & 1u)) continue;
    const Turned& t = part.turned[k];
    if (t.width > grid.cols || t.height > grid.rows) continue;
    std::optional<int32_t> first;
    for (int32_t j = 0; j <= grid.rows - t.height; ++j) {
      if (mode == 2) {
        int64_t bound = grid.cols - t.width;
        // A column beyond best + slack could not be picked, so the search is cut short there.
        if (best) bound = std::min(bound, *best + slack);
        auto x = leftmost(t, j, int32_t(bound));
        if (x) {
          cands.push_back({*x, j, *x, k, j});
          best = best ? std::min(*best, int64_t(*x)) : int64_t(*x);
        }
        continue;
      }
      const int64_t key = mode == 0 ? int64_t(j) + t.height : int64_t(j);
      // Keys rise with j here, so once one is out of reach the remaining rows of this turn are
      // too.
      if (best && key > *best + slack) break;
      if (first && j > *first + slack) break;
      auto x = leftmost(t, j, grid.cols - t.width);
      if (x) {
        cands.push_back({key, *x, *x, k, j});
        best = best ? std::min(*best, key) : key;
        if (!first) first = j;
      }
    }
  }
  if (cands.empty()) return false;
  const Cand* pick = nullptr;
  for (const auto& c : cands) {
    // best may have dropped after a candidate was stored, so the limit is applied again. Within
    // the slack the second key wins: with slack 2, key 12 at column 0 beats key 10 at column 8.
    if (c.key > *best + slack) continue;
    if (!pick || std::tie(c.key2, c.key, c.k) < std::tie(pick->key2, pick->key, pick->k)) pick = &c;
  }
  const Turned& t = part.turned[pick->k];
  for (const auto& s : t.grown) {
    const int64_t r = int64_t(s.row) + pick->j;
    // The gap may extend past the grid edge, where nothing can be placed, so those cells are
    // clipped off.
    if (r < 0 || r >= grid.rows) continue;
    const int64_t a = std::max<int64_t>(int64_t(s.x0) + pick->x, 0);
    const int64_t b = std::min<int64_t>(int64_t(s.x1) + pick->x, grid.cols - 1);
    if (a > b) continue;
    insert_span(int32_t(r), int32_t(a), int32_t(b));
  }
  Placement pl;
  pl.part = index;
  pl.quarter_turns = pick->k;
  // Added to the turned outline, this moves its lowest corner to the chosen cell. With origin 2,
  // cell 0.25, column 10 and min_mm -5, the offset is 9.5 and the corner lands at 4.5.
  pl.offset_mm = {float(grid.origin_mm[0] + grid.cell_mm * pick->x - t.min_mm[0]),
                  float(grid.origin_mm[1] + grid.cell_mm * pick->j - t.min_mm[1])};
  placements.push_back(pl);
  return true;
}

// First fit: each part goes on the earliest plate that takes it, and a new plate opens only when
// none does. Returns nothing if a part does not fit an empty plate in the turns this strategy
// allows.
std::optional<Packing> pack(const std::vector<Part>& parts, const std::vector<size_t>& order, const Grid& grid,
                            Strategy s) {
  Packing out;
  for (size_t i : order) {
    bool placed = false;
    for (auto& plate : out.plates)
      if (plate.place(i, parts[i], grid, s.mode, s.mask)) {
        placed = true;
        break;
      }
    if (placed) continue;
    Occupancy fresh(grid);
    if (!fresh.place(i, parts[i], grid, s.mode, s.mask)) return std::nullopt;
    out.plates.push_back(std::move(fresh));
  }
  for (const auto& plate : out.plates) {
    double h = 0.0;
    for (const auto& p : plate.placements) {
      const double v = parts[p.part].height_mm;
      if (!std::isnan(v)) h = std::max(h, v);
    }
    out.height_sum_mm += h;
    out.counts.push_back(plate.placements.size());
  }
  return out;
}

LayoutResult<std::vector<Plate>> nest(const std::vector<part::Footprint>& fps, const profile::PrinterProfile& profile,
                                      float gap_mm, float margin_mm) {
  auto grid = Grid::make(profile, gap_mm, margin_mm);
  if (!grid) return std::unexpected(std::move(grid.error()));
  std::vector<Part> parts;
  parts.reserve(fps.size());
  for (const auto& fp : fps) {
    auto p = Part::make(fp, profile.build_mm[2], gap_mm, *grid);
    if (!p) return std::unexpected(std::move(p.error()));
    parts.push_back(std::move(*p));
  }
  if (parts.empty()) return std::vector<Plate>{};
  std::vector<size_t> order(parts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Tall parts come first, so parts of similar height tend to share a plate, then larger areas.
  // The index as last key makes the order, and so the layout, repeatable.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (parts[a].height_key != parts[b].height_key) return parts[a].height_key > parts[b].height_key;
    if (auto c = std::strong_order(parts[a].area_mm2, parts[b].area_mm2); c != 0) return c > 0;
    return a < b;
  });
  std::optional<Packing> best;
  for (const auto& s : kStrategies) {
    auto p = pack(parts, order, *grid, s);
    if (!p) continue;
    // Fewer plates win, then the lower sum of plate heights, then fuller early plates: counts 5, 1
    // beat 3, 3. A full tie keeps the earlier strategy.
    bool better = !best;
    if (best) {
      if (p->plates.size() != best->plates.size())
        better = p->plates.size() < best->plates.size();
      else if (auto c = std::strong_order(p->height_sum_mm, best->height_sum_mm); c != 0)
        better = c < 0;
      else
        better = p->counts > best->counts;
    }
    if (better) best = std::move(p);
  }
  std::vector<Plate> out;
  // Needs at least one strategy to have succeeded. One that allows all four turns guarantees it,
  // since Part::make accepted each part in some turn.
  for (auto& occ : best->plates) {
    Plate plate;
    plate.placements = std::move(occ.placements);
    // Placements were added in packing order; this puts them back in the order of the input
    // footprints.
    std::stable_sort(plate.placements.begin(), plate.placements.end(),
                     [](const Placement& a, const Placement& b) { return a.part < b.part; });
    out.push_back(std::move(plate));
  }
  return out;
}

}  // namespace qv_print::layout
