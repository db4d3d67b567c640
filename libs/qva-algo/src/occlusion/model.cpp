/*
 * Builds the model of one labelled arch and derives point sets, landmarks and surfaces from it.
 * ArchModel::create finds the arch frame and hands over to from_case, which moves the geometry
 * into that frame and hands over to from_arch, where the input is checked and the vertices are
 * grouped by tooth. Vertices and tooth positions are therefore held in arch coordinates, and frame
 * leads back to the case. The free helpers do subsampling, percentiles and tooth numbering.
 */
#include <algorithm>
#include <cmath>
#include <compare>

#include "qva_algo/frame.hpp"
#include "qva_algo/occlusion/occlusion.hpp"

namespace qva_algo::occlusion {

// Picks at most k of n indices, ascending and evenly spread, with both ends kept when k is at
// least 2. For n = 10 and k = 5 the step is 2.25 and the result is 0, 2, 4, 6, 9.
std::vector<uint32_t> sub_idx(size_t n, size_t k) {
  std::vector<uint32_t> out;
  if (k >= n) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
  }
  if (k == 0) return out;
  // Handled apart because the step below divides by k - 1.
  if (k == 1) return {0};
  const double step = static_cast<double>(n - 1) / static_cast<double>(k - 1);
  out.reserve(k);
  // With k < n the step is above 1, so truncation never repeats an index.
  for (size_t i = 0; i + 1 < k; ++i) out.push_back(static_cast<uint32_t>(static_cast<double>(i) * step));
  out.push_back(static_cast<uint32_t>(n - 1));
  return out;
}

// Interpolates between the two nearest ranks: for 1, 2, 3, 4 and p = 50, x is 1.5 and the result
// 2.5. Empty input gives NaN.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return std::nan("");
  // A plain < is no valid ordering once NaN occurs; strong_order ranks NaN as well, so the sort
  // stays defined.
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const double x = static_cast<double>(v.size() - 1) * p / 100.0;
  const double fl = std::floor(x);
  const size_t i = fl > 0.0 ? std::min(static_cast<size_t>(fl), v.size() - 1) : 0;
  const size_t j = std::min(i + 1, v.size() - 1);
  return v[i] + (v[j] - v[i]) * (x - static_cast<double>(i));
}

bool valid_fdi(unsigned n) { return qv_case::Fdi::is_valid(n); }
// The tens digit is the quadrant: 1 and 4 are the right side of permanent teeth, 5 and 8 of milk
// teeth. So 46 is right and 36 is left.
bool right_side(unsigned n) {
  if (!valid_fdi(n)) return false;
  const unsigned q = n / 10;
  return q == 1 || q == 4 || q == 5 || q == 8;
}

std::expected<ArchModel, std::string> ArchModel::create(Arch arch, std::span<const Vec3> vertices,
                                                        std::vector<Tri> triangles, std::vector<uint16_t> labels,
                                                        std::span<const qva_model::Seed> seeds, bool flipped) {
  frame::FrameInput in{vertices, seeds, arch, flipped};
  auto out = frame::run(in);
  if (!out) return std::unexpected(std::string(frame::message(out.error())));
  const auto& f = out->arch_frame;
  // The frame axes become the columns, so this matrix takes arch coordinates to case coordinates.
  const Mat4 m = make_rt(from_columns(f.x, f.y, f.n), f.origin);
  std::vector<std::pair<Fdi, Vec3>> teeth;
  // The frame search above sees all seeds, but only those of this arch become its teeth.
  for (const auto& s : seeds)
    if (s.fdi.is_upper() == (arch == Arch::Upper)) teeth.emplace_back(s.fdi, s.position);
  return from_case(arch, m, vertices, std::move(triangles), std::move(labels), teeth);
}

std::expected<ArchModel, std::string> ArchModel::from_case(Arch arch, const Mat4& frame,
                                                           std::span<const Vec3> vertices, std::vector<Tri> triangles,
                                                           std::vector<uint16_t> labels,
                                                           std::span<const std::pair<Fdi, Vec3>> teeth) {
  // Vertices and teeth go through the same inverse, which keeps them aligned with each other.
  const Mat4 inv = rigid_inverse(frame);
  std::vector<Vec3> local;
  local.reserve(vertices.size());
  for (const auto& v : vertices) local.push_back(apply_point(inv, v));
  std::vector<std::pair<Fdi, Vec3>> t;
  for (const auto& [f, p] : teeth) t.emplace_back(f, apply_point(inv, p));
  return from_arch(arch, frame, std::move(local), std::move(triangles), std::move(labels), std::move(t));
}

// Expects vertices and teeth already in arch coordinates; frame is only stored, not applied.
std::expected<ArchModel, std::string> ArchModel::from_arch(Arch arch, const Mat4& frame, std::vector<Vec3> vertices,
                                                           std::vector<Tri> triangles, std::vector<uint16_t> labels,
                                                           std::vector<std::pair<Fdi, Vec3>> teeth) {
  if (labels.size() != vertices.size())
    return std::unexpected(std::to_string(labels.size()) + " labels for " + std::to_string(vertices.size()) +
                           " vertices");
  const size_t n = vertices.size();
  for (const Tri& t : triangles)
    if (t[0] >= n || t[1] >= n || t[2] >= n) return std::unexpected(std::string("triangle index out of range"));
  ArchModel m;
  // Must run before labels is moved into the model. Each crown lists its vertex indices in
  // ascending order.
  for (size_t i = 0; i < n; ++i)
    if (labels[i] != 0) m.crowns[labels[i]].push_back(static_cast<uint32_t>(i));
  if (m.crowns.empty()) return std::unexpected(std::string("the scan has no labelled tooth"));
  m.vertices = std::move(vertices);
  m.triangles = std::move(triangles);
  m.labels = std::move(labels);
  m.teeth = std::move(teeth);
  m.frame = frame;
  m.arch = arch;
  return m;
}

std::vector<uint32_t> ArchModel::crown_indices() const {
  std::vector<uint32_t> out;
  for (const auto& [l, ids] : crowns) out.insert(out.end(), ids.begin(), ids.end());
  return out;
}

// Points and labels run in parallel. The indices are grouped by tooth, so an even subsample gives
// each tooth a share close to its vertex count.
std::pair<std::vector<Vec3>, std::vector<uint16_t>> ArchModel::crown_points(std::optional<size_t> limit) const {
  const auto ids = crown_indices();
  std::vector<uint32_t> keep = limit ? sub_idx(ids.size(), *limit) : sub_idx(ids.size(), ids.size());
  std::pair<std::vector<Vec3>, std::vector<uint16_t>> out;
  out.first.reserve(keep.size());
  out.second.reserve(keep.size());
  for (uint32_t k : keep) {
    out.first.push_back(vertices[ids[k]]);
    out.second.push_back(labels[ids[k]]);
  }
  return out;
}

// The units digit picks the tooth type in any quadrant: 1 is a central incisor, 6 a first molar.
// With both sides present the mean lies between them; with one tooth it is that tooth's own
// position.
Landmarks ArchModel::landmarks() const {
  auto mean_of = [&](unsigned pos) -> std::optional<Vec3> {
    Vec3 s{0, 0, 0};
    size_t n = 0;
    for (const auto& [f, p] : teeth)
      if (f.get() % 10 == pos) {
        s = add(s, p);
        ++n;
      }
    if (n == 0) return std::nullopt;
    return scale(s, 1.0 / static_cast<double>(n));
  };
  return {mean_of(1), mean_of(6)};
}

std::vector<Vec3> ArchModel::case_vertices() const {
  std::vector<Vec3> out;
  out.reserve(vertices.size());
  for (const auto& v : vertices) out.push_back(apply_point(frame, v));
  return out;
}

// Builds a new surface on every call, so keep the result when querying repeatedly. It is empty
// when no triangle has three labelled corners, even if crowns is not.
std::optional<CrownSurface> ArchModel::crown_surface() const {
  return CrownSurface::create(vertices, triangles, labels);
}

}  // namespace qva_algo::occlusion
