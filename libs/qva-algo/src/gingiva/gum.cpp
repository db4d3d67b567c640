// The generated gum of one arch from its labelled scan.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qva_algo/gingiva/gum.hpp"
#include "qva_algo/points.hpp"

namespace qva_algo::gingiva {

namespace geom = reconstruct::geom;

namespace {

constexpr size_t kFillPasses = 500;
constexpr size_t kSmoothPasses = 6;
constexpr double kSmoothStep = 0.5;
constexpr double kCutMargin = 0.12;

// Has to pass before labels are read by vertex number, and before the edges built from these faces
// are used without a further check.
GumResult<void> check_scan(size_t vertices, std::span<const Face> faces, size_t labels) {
  if (labels != vertices)
    return std::unexpected(
        GingivaError::invalid(std::to_string(labels) + " labels for " + std::to_string(vertices) + " vertices"));
  for (const Face& f : faces)
    if (f[0] >= vertices || f[1] >= vertices || f[2] >= vertices)
      return std::unexpected(GingivaError::invalid("a triangle refers to a missing vertex"));
  return {};
}

double length(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }

}  // namespace

// Spreads labels over the edges, one ring of vertices per pass. Votes are gathered from the state
// at the start of a pass and applied together, so the order of the edges does not matter. A vertex
// with neighbours 11, 12 and 12 gets 12; with 11 and 12 once each it gets 11.
void fill_unassigned(std::vector<std::optional<uint16_t>>& assigned, std::span<const Edge> edges) {
  const size_t n = assigned.size();
  std::vector<std::pair<uint32_t, uint16_t>> votes;
  std::vector<std::pair<uint32_t, uint16_t>> winners;
  for (size_t pass = 0; pass < kFillPasses; ++pass) {
    if (std::all_of(assigned.begin(), assigned.end(), [](const auto& a) { return a.has_value(); })) return;
    votes.clear();
    for (const Edge& e : edges) {
      if (e[0] >= n || e[1] >= n) continue;
      const auto &a = assigned[e[0]], &b = assigned[e[1]];
      if (a && !b) votes.push_back({e[1], *a});
      if (b && !a) votes.push_back({e[0], *b});
    }
    // The vertices left have no path to a labelled one. They stay empty, and the caller reads them
    // as 0.
    if (votes.empty()) return;
    // Sorting by vertex, then label, puts equal votes side by side, so the loop below can count
    // them as runs.
    std::sort(votes.begin(), votes.end());
    winners.clear();
    for (size_t i = 0; i < votes.size();) {
      const uint32_t v = votes[i].first;
      uint16_t best = 0;
      size_t best_count = 0;
      while (i < votes.size() && votes[i].first == v) {
        const uint16_t label = votes[i].second;
        size_t c = 0;
        for (; i < votes.size() && votes[i].first == v && votes[i].second == label; ++i) ++c;
        if (c > best_count) best = label, best_count = c;  // ascending labels: the smaller wins ties
      }
      winners.push_back({v, best});
    }
    for (const auto& [v, label] : winners) assigned[v] = label;
  }
}

// Cuts the scan along the smoothed tooth outline, then replaces the tooth side with a lowered
// membrane. Vertex numbers carry the whole method: the first n are the scan's own, those from n on
// were added by the cut, and every flag array follows that order. Cancellation is polled between
// the steps and handed on to the membrane solve.
GumResult<GumSurface> gum_surface_with_progress(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                std::span<const uint16_t> labels, const Params& params,
                                                const Progress& progress, const Cancel& cancel) {
  const auto report = [&](float f) {
    if (progress) progress(f);
  };
  const auto cancelled = [&] { return cancel && cancel(); };
  if (auto ok = check_scan(vertices.size(), faces, labels.size()); !ok) return std::unexpected(ok.error());
  // Scans from projects and other commands come here unchecked: one NaN
  // would spread through the smoothing and the membrane.
  for (const Vec3& v : vertices)
    if (!usable_point(v)) return std::unexpected(GingivaError::invalid(kUnusablePoint));
  if (cancelled()) return std::unexpected(GingivaError::cancelled());
  const size_t n = vertices.size();

  // Tooth side: the smoothed tooth indicator above one half.
  const std::vector<Edge> edges = geom::unique_edges(faces);
  std::vector<double> level(n);
  for (size_t i = 0; i < n; ++i) level[i] = labels[i] != 0 ? 1.0 : 0.0;
  level = *geom::smooth_scalar(level, edges, kSmoothPasses, kSmoothStep);  // edges come from checked faces
  // Zero is now the outline and a positive level the tooth side. A smoothed 0.7 becomes 0.2 and
  // lies under the crown; exactly 0.5 becomes 0 and counts as gum.
  for (double& l : level) l -= 0.5;
  if (cancelled()) return std::unexpected(GingivaError::cancelled());

  auto cut = geom::cut_mesh(vertices, faces, level, kCutMargin);
  if (!cut) return std::unexpected(GingivaError::invalid(cut.error().message()));
  if (cancelled()) return std::unexpected(GingivaError::cancelled());
  const size_t total = cut->vertices.size();

  std::vector<std::optional<uint16_t>> assigned(n);
  for (size_t i = 0; i < n; ++i) {
    // The level decides, not the label: a tooth label smoothed to the gum side becomes 0. A gum
    // label on the tooth side stays empty, so that fill_unassigned gives it a neighbour's label.
    if (!(level[i] > 0.0)) assigned[i] = uint16_t{0};
    else if (labels[i] != 0) assigned[i] = labels[i];
  }
  if (cancelled()) return std::unexpected(GingivaError::cancelled());
  if (std::any_of(assigned.begin(), assigned.end(), [](const auto& a) { return !a; })) fill_unassigned(assigned, edges);

  GumSurface s;
  s.labels.reserve(total);
  for (const auto& a : assigned) s.labels.push_back(a.value_or(0));
  for (size_t j = 0; j + n < total; ++j) {
    const uint32_t a = cut->edge_a[j], b = cut->edge_b[j];
    // A vertex on the cut takes the label of its edge's tooth end, which is how a margin point
    // knows its tooth.
    s.labels.push_back(level[a] > 0.0 ? s.labels[a] : s.labels[b]);
  }
  s.on_margin.assign(total, false);
  s.under_crown.assign(total, false);
  // Cut vertices are margin and not under_crown, so the membrane solve holds them fixed as its
  // rim.
  for (size_t i = n; i < total; ++i) s.on_margin[i] = true;
  for (size_t i = 0; i < n; ++i) s.under_crown[i] = level[i] > 0.0;
  if (cancelled()) return std::unexpected(GingivaError::cancelled());

  const std::vector<Edge> cut_edges = geom::unique_edges(cut->faces);
  s.vertices = cut->vertices;
  if (std::find(s.under_crown.begin(), s.under_crown.end(), true) != s.under_crown.end()) {
    report(0.1f);
    auto membrane = solve_membrane(cut->vertices, cut_edges, s.under_crown, cancel);
    if (!membrane) return std::unexpected(membrane.error());
    std::vector<double> lengths;
    lengths.reserve(cut_edges.size());
    for (const Edge& e : cut_edges) lengths.push_back(length(cut->vertices[e[0]], cut->vertices[e[1]]));
    // The depth is solved with every edge counting as one step, and its square root scales with
    // steps. The median edge length turns those steps into mm.
    const double h = geom::median(lengths);
    const double col = params.col_mm;
    for (size_t k = 0; k < membrane->free.size(); ++k) {
      const double u = membrane->depth[k];
      // With u = 4 and h = 0.25, d is 1 mm, t is 0.5, and the point drops by (3 - 1) * 0.25 = half
      // of col_mm. From d = 2 mm on it drops by the full col_mm, while at the rim the drop starts
      // from zero without a crease.
      const double d = 2.0 * std::sqrt(u > 0.0 ? u : 0.0) * h;  // NaN counts as 0
      const double sc = 0.5 * d;
      const double t = sc > 1.0 ? 1.0 : (sc > 0.0 ? sc : 0.0);
      const Vec3& p = membrane->positions[k];
      s.vertices[membrane->free[k]] = {p[0], p[1], p[2] - (3.0 - 2.0 * t) * (col * t * t)};
    }
  }
  if (cancelled()) return std::unexpected(GingivaError::cancelled());

  report(0.85f);
  // Uses the scan's own labels and edges, so vertices added by the cut are never papilla.
  const std::vector<bool> between = interdental(labels, edges, total);
  s.papilla.assign(total, false);
  for (size_t i = 0; i < total; ++i) s.papilla[i] = between[i] && s.under_crown[i];
  report(1.0f);
  s.faces = std::move(cut->faces);
  s.base.assign(total, false);
  return s;
}

GumResult<GumSurface> gum_surface(std::span<const Vec3> vertices, std::span<const Face> faces,
                                  std::span<const uint16_t> labels, const Params& params) {
  return gum_surface_with_progress(vertices, faces, labels, params, [](float) {}, [] { return false; });
}

}  // namespace qva_algo::gingiva
