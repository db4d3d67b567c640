/*
 * Judges whether the vertices with one tooth label form a plausible patch of the scan, and writes
 * the findings as JSON. check_region measures area, connected pieces, extent, contact with the
 * scan's open edge and holes, and files each finding as an error or a warning; only an empty
 * region ends it early. Edges are held lower id first and border_edges returns them sorted, so one
 * edge list can be searched for the edges of another.
 */
#include "qva_algo/manual/region.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include "qva_algo/anatomy.hpp"

namespace qva_algo::manual::region {

namespace {

using Edge = std::array<uint32_t, 2>;

// The lower id fills the high half, so (7, 3) and (3, 7) share a key and unkey gives {3, 7}.
uint64_t key(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

Edge unkey(uint64_t k) { return {static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k)}; }

double edge_len(const Scan& s, const Edge& e) { return norm(sub(s.vertices[e[0]], s.vertices[e[1]])); }

// Pieces of the masked vertices, started in ascending id order.
std::pair<std::vector<uint32_t>, std::vector<size_t>> pieces(const Scan& scan, const std::vector<uint8_t>& mask) {
  constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> piece(scan.size(), kUnset);
  std::vector<size_t> sizes;
  std::vector<uint32_t> stack;
  for (uint32_t v = 0; v < scan.size(); ++v) {
    if (!mask[v] || piece[v] != kUnset) continue;
    const uint32_t id = static_cast<uint32_t>(sizes.size());
    size_t n = 0;
    // Marked when pushed, not when popped, so a vertex reached from several neighbours enters the
    // stack once and is counted once.
    piece[v] = id;
    stack.assign(1, v);
    while (!stack.empty()) {
      const uint32_t u = stack.back();
      stack.pop_back();
      ++n;
      for (uint32_t w : scan.adjacency.neighbors_of(u))
        if (mask[w] && piece[w] == kUnset) piece[w] = id, stack.push_back(w);
    }
    sizes.push_back(n);
  }
  return {std::move(piece), std::move(sizes)};
}

}  // namespace

std::string_view kind(const RegionIssue& i) {
  // The names are picked by variant index, so their order must match the order of the alternatives
  // in RegionIssue.
  static constexpr std::string_view names[] = {"no_region", "too_small",      "too_low",  "too_wide", "split",
                                               "on_border", "touches_border", "big_hole", "holes"};
  return names[i.index()];
}

qv_json::Value issue_json(const RegionIssue& i) {
  qv_json::Value v = qv_json::Value::object();
  v["kind"] = std::string(kind(i));
  // An alternative without a branch here, such as NoRegion, is written with its kind alone.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, issue::TooSmall>) {
          v["area_mm2"] = x.area_mm2, v["width_mm"] = x.width_mm, v["typical_mm"] = x.typical_mm;
        } else if constexpr (std::is_same_v<T, issue::TooLow>) {
          v["height_mm"] = x.height_mm;
        } else if constexpr (std::is_same_v<T, issue::TooWide>) {
          v["width_mm"] = x.width_mm, v["typical_mm"] = x.typical_mm;
        } else if constexpr (std::is_same_v<T, issue::Split>) {
          v["parts"] = x.parts, v["share_pct"] = x.share_pct;
        } else if constexpr (std::is_same_v<T, issue::OnBorder>) {
          v["share_pct"] = x.share_pct;
        } else if constexpr (std::is_same_v<T, issue::TouchesBorder>) {
          v["vertices"] = x.vertices;
        } else if constexpr (std::is_same_v<T, issue::BigHole>) {
          v["outline_mm"] = x.outline_mm;
        } else if constexpr (std::is_same_v<T, issue::Holes>) {
          v["count"] = x.count, v["outline_mm"] = x.outline_mm;
        }
      },
      i);
  // Non-finite numbers are written as null.
  for (auto& [k, m] : v.items())
    if (m.is_number_float() && !std::isfinite(m.get<double>())) m = nullptr;
  return v;
}

qv_json::Value report_json(const RegionReport& r) {
  qv_json::Value v = qv_json::Value::object();
  auto list = [](const std::vector<RegionIssue>& is) {
    qv_json::Value a = qv_json::Value::array();
    for (const auto& i : is) a.push_back(issue_json(i));
    return a;
  };
  auto num = [](double x) { return std::isfinite(x) ? qv_json::Value(x) : qv_json::Value(nullptr); };
  v["errors"] = list(r.errors);
  v["warnings"] = list(r.warnings);
  v["vertices"] = r.vertices;
  v["area_mm2"] = num(r.area_mm2);
  v["width_mm"] = num(r.width_mm);
  v["height_mm"] = num(r.height_mm);
  v["parts"] = r.parts;
  return v;
}

// An edge used by exactly one triangle is a border edge. Triangles {0,1,2} and {1,2,3} share 1-2,
// which counts 2 and drops out, leaving {0,1}, {0,2}, {1,3} and {2,3}.
std::vector<Edge> border_edges(std::span<const Tri> triangles) {
  std::unordered_map<uint64_t, uint32_t> count;
  count.reserve(triangles.size() * 2);
  for (const Tri& t : triangles) ++count[key(t[0], t[1])], ++count[key(t[1], t[2])], ++count[key(t[0], t[2])];
  std::vector<Edge> out;
  for (const auto& [k, c] : count)
    if (c == 1) out.push_back(unkey(k));
  // The hash map has no fixed order. Sorting makes the result repeatable and is what the binary
  // searches in check_region require.
  std::sort(out.begin(), out.end());
  return out;
}

RegionReport check_region(const Scan& scan, std::span<const uint16_t> labels, Fdi tooth, std::span<const Vec3> local) {
  RegionReport r;
  const size_t n = scan.size();
  std::vector<uint8_t> in(n, 0);
  // Labels of the wrong length leave the mask empty, which is then reported as NoRegion.
  if (labels.size() == n)
    for (size_t v = 0; v < n; ++v) in[v] = labels[v] == tooth.get(), r.vertices += in[v];
  if (r.vertices == 0) {
    r.errors.push_back(issue::NoRegion{});
    return r;
  }
  std::vector<Tri> tris;
  double area = 0.0;
  // A triangle counts only with all three corners labelled, so scattered vertices add no area.
  for (const Tri& t : scan.triangles)
    if (in[t[0]] && in[t[1]] && in[t[2]]) {
      tris.push_back(t);
      const Vec3& a = scan.vertices[t[0]];
      area += 0.5 * norm(cross(sub(scan.vertices[t[1]], a), sub(scan.vertices[t[2]], a)));
    }
  r.area_mm2 = std::round(10.0 * area) / 10.0;
  const double W = anatomy::typical_diameters(tooth).first;

  const auto [piece, sizes] = pieces(scan, in);
  r.parts = sizes.size();
  uint32_t main = 0;
  for (uint32_t p = 1; p < sizes.size(); ++p)
    if (sizes[p] > sizes[main]) main = p;
  // Share of the labelled vertices in the largest piece, the first one on a tie. Pieces of 85 and
  // 15 vertices give 0.85 and a Split warning with 2 parts.
  const double share = static_cast<double>(sizes[main]) / static_cast<double>(std::max<size_t>(r.vertices, 1));
  if (share < 0.9) r.warnings.push_back(issue::Split{r.parts, 100.0 * share});

  std::vector<uint8_t> in_main(n, 0);
  std::vector<Vec3> pts;
  // Height is read along z and width in the xy plane, so both depend on the frame of local. A
  // vertex beyond the end of local falls back to its scan position.
  for (uint32_t v = 0; v < n; ++v)
    if (in[v] && piece[v] == main) in_main[v] = 1, pts.push_back(v < local.size() ? local[v] : scan.vertices[v]);
  double zlo = INFINITY, zhi = -INFINITY;
  for (const Vec3& p : pts)
    if (!std::isnan(p[2])) zlo = std::min(zlo, p[2]), zhi = std::max(zhi, p[2]);
  // With no usable z the bounds stay crossed, and the height is 0 rather than minus infinity.
  const double height = zhi >= zlo ? zhi - zlo : 0.0;
  double width = 0.0;
  if (pts.size() >= 3) {
    double cx = 0.0, cy = 0.0;
    for (const Vec3& p : pts) cx += p[0], cy += p[1];
    cx /= static_cast<double>(pts.size()), cy /= static_cast<double>(pts.size());
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const Vec3& p : pts) {
      const double x = p[0] - cx, y = p[1] - cy;
      sxx += x * x, syy += y * y, sxy += x * y;
    }
    // th is the direction of greatest spread in the xy plane, from the second moments, and the
    // width is the extent along it. Points along y = x have sxx equal to syy and a positive sxy,
    // which gives 45 degrees.
    const double th = 0.5 * std::atan2(2.0 * sxy, sxx - syy), c = std::cos(th), s = std::sin(th);
    double lo = INFINITY, hi = -INFINITY;
    for (const Vec3& p : pts) {
      const double u = (p[0] - cx) * c + (p[1] - cy) * s;
      lo = std::min(lo, u), hi = std::max(hi, u);
    }
    width = hi - lo;
  }
  r.width_mm = std::round(100.0 * width) / 100.0;
  r.height_mm = std::round(100.0 * height) / 100.0;

  // The limits scale with the typical width W: for W = 10 the region is too small under 35 mm2 or
  // 4 mm, and too wide over 22 mm. Low height is reported only when the size passes.
  if (r.area_mm2 < 0.35 * W * W || width < 0.4 * W)
    r.errors.push_back(issue::TooSmall{r.area_mm2, width, W});
  else if (height < 1.5)
    r.errors.push_back(issue::TooLow{height});
  if (width > 2.2 * W) r.warnings.push_back(issue::TooWide{width, W});

  const std::vector<Edge> open = border_edges(scan.triangles);
  std::vector<uint8_t> on_open(n, 0);
  for (const Edge& e : open) on_open[e[0]] = on_open[e[1]] = 1;
  size_t touching = 0;
  for (size_t v = 0; v < n; ++v) touching += in[v] && on_open[v];
  if (touching > 0 && !tris.empty()) {
    const std::vector<Edge> outline = border_edges(tris);
    double L = 0.0, Lb = 0.0;
    for (const Edge& e : outline) {
      const double l = edge_len(scan, e);
      L += l;
      if (std::binary_search(open.begin(), open.end(), e)) Lb += l;
    }
    // The part of the outline's length that runs along the scan's open edge. With a 40 mm outline,
    // 8 mm on the edge is 0.2 and only a warning, while 12 mm is 0.3 and an error.
    const double frac = Lb / std::max(L, 1e-12);
    if (outline.empty() || frac <= 0.25)
      r.warnings.push_back(issue::TouchesBorder{touching});
    else
      r.errors.push_back(issue::OnBorder{100.0 * frac});
  }

  // Holes: the outline of the main piece split by the part of the rest (or
  // the open edge) on its other side.
  std::vector<uint8_t> rest(n);
  // The rest holds everything outside the main piece, smaller pieces of the same label included,
  // so such a piece can also fill a hole.
  for (size_t v = 0; v < n; ++v) rest[v] = !in_main[v];
  const auto [rest_part, rest_sizes] = pieces(scan, rest);
  std::vector<Tri> main_tris;
  for (const Tri& t : scan.triangles)
    if (in_main[t[0]] && in_main[t[1]] && in_main[t[2]]) main_tris.push_back(t);
  const std::vector<Edge> main_outline = border_edges(main_tris);
  std::vector<double> totals(rest_sizes.size(), 0.0);
  auto on_outline = [&](uint32_t a, uint32_t b) {
    const Edge e{std::min(a, b), std::max(a, b)};
    return std::binary_search(main_outline.begin(), main_outline.end(), e);
  };
  // A side on the main outline whose opposite corner c lies outside the main piece borders the
  // part that holds c, and its length goes to that part. The surroundings and each enclosed gap
  // thus collect separate totals.
  for (const Tri& t : scan.triangles) {
    const std::array<std::array<uint32_t, 3>, 3> sides{{{t[0], t[1], t[2]}, {t[1], t[2], t[0]}, {t[0], t[2], t[1]}}};
    for (const auto& [a, b, c] : sides)
      if (!in_main[c] && on_outline(a, b)) totals[rest_part[c]] += norm(sub(scan.vertices[a], scan.vertices[b]));
  }
  double open_total = 0.0;
  for (const Edge& e : open)
    if (std::binary_search(main_outline.begin(), main_outline.end(), e)) open_total += edge_len(scan, e);
  // The stretch along the open edge belongs to the outer outline (the scan
  // ends there); it is never a hole.
  std::vector<double> kept;
  for (double t : totals)
    if (t > 0.0) kept.push_back(t);
  std::sort(kept.begin(), kept.end(), [](double a, double b) { return std::strong_order(a, b) > 0; });
  // The longest total is taken as the outside, so a hole needs at least a second one. Totals of
  // 30, 9 and 2 mm with no open edge skip the 2 as under the 3 mm limit; 9 is below 0.4 * 30 = 12
  // and gives a Holes warning, where 15 would be a BigHole error.
  if (kept.size() >= 2) {
    const double outer = kept[0] + open_total;
    size_t count = 0;
    double longest = 0.0;
    for (size_t i = 1; i < kept.size(); ++i)
      if (kept[i] > 3.0) ++count, longest = std::max(longest, kept[i]);
    if (count > 0) {
      if (longest > 0.4 * outer)
        r.errors.push_back(issue::BigHole{longest});
      else
        r.warnings.push_back(issue::Holes{count, longest});
    }
  }
  return r;
}

}  // namespace qva_algo::manual::region
