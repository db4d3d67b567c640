/*
 * Splits a labelled dental scan into gum, tooth and crown meshes with a record per tooth, and
 * builds a hollow shell around a model as a distance grid. In parts, the input checks come first
 * because all later steps index without checks. A closed gum mesh then acts as a solid that
 * decides which labelled vertices are exposed, and this choice drives the crown mesh, the margins
 * and the tooth centres. untrimmed_shell works separately, growing one field by two distances and
 * subtracting the smaller body.
 */
#include "qva_algo/trim/cut/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/shell/grids.hpp"

namespace qva_algo::trim::model {

namespace {

// Accepts two-digit FDI numbers: quadrants 1 to 4 hold teeth 1 to 8, quadrants 5 to 8 hold primary
// teeth 1 to 5. So 48 passes and 56 doesn't.
bool valid_tooth(unsigned l) {
  if (l > 255) return false;
  const unsigned t = l / 10, u = l % 10;
  return (t >= 1 && t <= 4 && u >= 1 && u <= 8) || (t >= 5 && t <= 8 && u >= 1 && u <= 5);
}

qv_mesh::Vec3f f32(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

}  // namespace

// Sorting brings equal edges together, and only runs of length one are kept. An edge shared by
// three or more faces is therefore not open. The result is sorted and free of duplicates.
std::vector<std::array<uint32_t, 2>> open_edges(std::span<const qv_mesh::Face> faces) {
  std::vector<std::array<uint32_t, 2>> e;
  e.reserve(3 * faces.size());
  for (const auto& f : faces)
    for (int c = 0; c < 3; ++c) {
      const uint32_t a = f[c], b = f[(c + 1) % 3];
      e.push_back({std::min(a, b), std::max(a, b)});
    }
  std::sort(e.begin(), e.end());
  std::vector<std::array<uint32_t, 2>> out;
  for (size_t s = 0; s < e.size();) {
    size_t t = s;
    while (t < e.size() && e[t] == e[s]) ++t;
    if (t - s == 1) out.push_back(e[s]);
    s = t;
  }
  return out;
}

// Counts crossings along +z, where an odd number means inside. This only holds for a closed
// surface, which is why parts first checks the gum for open edges.
bool inside(const qv_geom::bvh::Bvh& bvh, const qv_mesh::Vec3f& p) {
  const auto hits = bvh.ray_hits(p, {0.0f, 0.0f, 1.0f}, std::numeric_limits<float>::infinity(), 256, 1e-5f);
  return hits.size() % 2 == 1;
}

// Copies a vertex when a kept face first names it, so unused vertices drop out and the new
// numbering follows face order. Corner order, and with it the winding, is preserved.
qv_mesh::TriMesh sub_mesh(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
                          const std::function<bool(const qv_mesh::Face&)>& keep) {
  constexpr uint32_t kUnset = 0xFFFFFFFFu;
  std::vector<uint32_t> map(vertices.size(), kUnset);
  std::vector<qv_mesh::Vec3f> v;
  std::vector<qv_mesh::Face> f;
  for (const auto& t : faces) {
    if (!keep(t)) continue;
    qv_mesh::Face g{};
    for (int c = 0; c < 3; ++c) {
      uint32_t& m = map[t[c]];
      if (m == kUnset) {
        m = static_cast<uint32_t>(v.size());
        v.push_back(f32(vertices[t[c]]));
      }
      g[c] = m;
    }
    f.push_back(g);
  }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

TrimResult<ModelParts> parts(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
                             std::span<const uint16_t> labels, const std::map<qv_case::Fdi, std::pair<Vec3, Vec3>>& teeth,
                             const std::optional<std::set<qv_case::Fdi>>& selection) {
  const size_t nv = vertices.size();
  if (nv > kMaxModelVertices) return std::unexpected(TrimError::invalid_input("the model has too many vertices"));
  if (labels.size() > nv) return std::unexpected(TrimError::invalid_input("more labels than vertices"));
  // Must precede sub_mesh and the label tests, which use these indices directly.
  for (size_t i = 0; i < faces.size(); ++i)
    for (uint32_t c : faces[i])
      if (c >= nv)
        return std::unexpected(TrimError::invalid_input("face " + std::to_string(i) + " names vertex " +
                                                        std::to_string(c) + " of " + std::to_string(nv)));
  for (const auto& p : vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      return std::unexpected(TrimError::invalid_input("a vertex position is not finite"));
  // Vertices past the labels count as unlabelled.
  auto label = [&](uint32_t v) -> uint16_t { return v < labels.size() ? labels[v] : 0; };

  ModelParts out;
  // A face with both labelled and unlabelled corners belongs to neither the gum nor the tooth
  // mesh.
  auto all_gum = [&](const qv_mesh::Face& f) { return !label(f[0]) && !label(f[1]) && !label(f[2]); };
  auto all_tooth = [&](const qv_mesh::Face& f) { return label(f[0]) && label(f[1]) && label(f[2]); };
  out.gum_mesh = sub_mesh(vertices, faces, all_gum);
  out.tooth_mesh = sub_mesh(vertices, faces, all_tooth);
  std::vector<qv_mesh::Face> gum_faces;
  for (const auto& f : faces)
    if (all_gum(f)) gum_faces.push_back(f);
  std::optional<qv_geom::bvh::Bvh> gum;
  if (!gum_faces.empty() && open_edges(gum_faces).empty())
    if (auto b = qv_geom::bvh::Bvh::build(out.gum_mesh)) gum = std::move(*b);

  std::vector<uint8_t> crown(nv, 0);
  // A labelled vertex counts as crown unless it lies inside the gum solid. Without a usable solid,
  // every labelled vertex does.
  for (size_t v = 0; v < nv; ++v)
    crown[v] = label(static_cast<uint32_t>(v)) != 0 && (!gum || !inside(*gum, f32(vertices[v])));
  out.crown_mesh = sub_mesh(vertices, faces, [&](const qv_mesh::Face& f) { return crown[f[0]] && crown[f[1]] && crown[f[2]]; });

  std::map<uint16_t, std::set<uint32_t>> margin_sets;
  std::map<uint16_t, std::vector<Vec3>> margin_points;
  for (const auto& f : faces)
    for (int c = 0; c < 3; ++c) {
      const uint32_t a = f[c], b = f[(c + 1) % 3];
      const uint16_t l = label(a);
      if (!l) continue;
      // Without a gum solid, the margin is the set of labelled vertices with an edge to an
      // unlabelled one; the set removes repeats from neighbouring faces. With a solid, it is where
      // an edge from an exposed vertex to a buried one of the same tooth meets the gum.
      if (!gum) {
        if (!label(b)) margin_sets[l].insert(a);
        continue;
      }
      if (!crown[a] || crown[b] || label(b) != l) continue;
      const Vec3 d{vertices[b][0] - vertices[a][0], vertices[b][1] - vertices[a][1], vertices[b][2] - vertices[a][2]};
      const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // Coincident ends have no direction, and dividing by their length would give NaN.
      if (!(len2 > 0.0)) continue;
      const double len = std::sqrt(len2);
      const Vec3 u{d[0] / len, d[1] / len, d[2] / len};
      if (const auto h = gum->ray_cast(f32(vertices[a]), f32(u), static_cast<float>(len))) {
        const double t = h->t;
        margin_points[l].push_back({vertices[a][0] + u[0] * t, vertices[a][1] + u[1] * t, vertices[a][2] + u[2] * t});
      }
    }
  if (!gum)
    for (const auto& [l, set] : margin_sets)
      for (uint32_t v : set) margin_points[l].push_back(vertices[v]);

  std::map<uint16_t, std::vector<uint32_t>> by_label;
  for (size_t v = 0; v < nv; ++v)
    if (const uint16_t l = label(static_cast<uint32_t>(v))) by_label[l].push_back(static_cast<uint32_t>(v));
  // The arch centre is the mean of the label means, so a densely sampled tooth has no extra pull:
  // 1000 vertices around x = 0 and 10 around x = 10 give 5, not about 0.1.
  double cx = 0.0, cy = 0.0;
  for (const auto& [l, list] : by_label) {
    double sx = 0.0, sy = 0.0;
    for (uint32_t v : list) {
      sx += vertices[v][0];
      sy += vertices[v][1];
    }
    cx += sx / static_cast<double>(list.size());
    cy += sy / static_cast<double>(list.size());
  }
  if (!by_label.empty()) {
    cx /= static_cast<double>(by_label.size());
    cy /= static_cast<double>(by_label.size());
  }
  for (const auto& [l, list] : by_label) {
    if (!valid_tooth(l)) continue;
    const auto fdi = *qv_case::Fdi::try_from(static_cast<uint8_t>(l));
    Tooth t;
    t.fdi = fdi;
    std::vector<uint32_t> ci;
    for (uint32_t v : list) {
      t.points.push_back(vertices[v]);
      if (crown[v]) {
        ci.push_back(v);
        t.crown.push_back(vertices[v]);
      }
    }
    // A tooth with no exposed vertex falls back to all its vertices.
    const auto& src = ci.empty() ? list : ci;
    Vec3 centroid{0, 0, 0};
    for (uint32_t v : src)
      for (int a = 0; a < 3; ++a) centroid[a] += vertices[v][a];
    if (!src.empty())
      for (auto& x : centroid) x /= static_cast<double>(src.size());
    // A supplied centre and direction take precedence over the estimate from the scan.
    if (const auto it = teeth.find(fdi); it != teeth.end()) {
      t.center = it->second.first;
      t.outward = it->second.second;
    } else {
      t.center = centroid;
      const double dx = centroid[0] - cx, dy = centroid[1] - cy;
      // Outward points from the arch centre to the tooth in the xy plane: an offset of (3, 4)
      // gives r = 0.2 and (0.6, 0.8, 0). A zero offset makes r infinite and selects +y instead.
      const double r = 1.0 / std::sqrt(dx * dx + dy * dy);
      t.outward = (std::isfinite(r) && r > 0.0) ? Vec3{dx * r, dy * r, 0.0} : Vec3{0.0, 1.0, 0.0};
    }
    if (auto it = margin_points.find(l); it != margin_points.end()) t.margin = std::move(it->second);
    // No selection means every tooth is selected, while an empty set selects none.
    t.selected = !selection || selection->contains(fdi);
    out.teeth.push_back(std::move(t));
  }
  std::vector<uint32_t> ends;
  for (const auto& e : open_edges(faces)) {
    ends.push_back(e[0]);
    ends.push_back(e[1]);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  for (uint32_t v : ends) out.border.push_back(vertices[v]);
  return out;
}

TrimResult<qv_geom::sdf::SdfGrid> untrimmed_shell(const qv_mesh::TriMesh& model, double voxel_mm, double close_mm,
                                                  double clearance_mm, double thickness_mm,
                                                  const qv_mesh::TriMesh* gum, double gum_clearance_mm) {
  // The negated comparisons here and below also reject NaN, which a plain "less than" would let
  // through.
  if (!(voxel_mm >= kMinVoxel) || !std::isfinite(voxel_mm))
    return std::unexpected(TrimError::invalid_input("voxel size out of range"));
  if (!(close_mm >= 0.0) || close_mm / voxel_mm > kMaxCloseVoxels || !(clearance_mm >= 0.0) ||
      !(thickness_mm > 0.0) || !std::isfinite(clearance_mm + thickness_mm + gum_clearance_mm) ||
      (clearance_mm + thickness_mm) / voxel_mm > kMaxCloseVoxels)
    return std::unexpected(TrimError::invalid_input("shell lengths out of range"));
  // Rounds the closing length up to whole voxels and adds three: 1.0 mm at 0.3 mm gives 4 + 3
  // voxels, or 2.1 mm.
  const double n = std::ceil(close_mm / voxel_mm);
  auto field = qv_geom::sdf::SdfGrid::from_mesh(model, static_cast<float>(voxel_mm),
                                                static_cast<float>((n + 3.0) * voxel_mm));
  if (!field) return std::unexpected(geom(field.error()));
  if (close_mm > 0.0)
    if (auto r = field->close(static_cast<float>(close_mm)); !r) return std::unexpected(geom(r.error()));
  if (auto r = field->fill_interior(); !r) return std::unexpected(geom(r.error()));
  if (gum) {
    // The relief comes before the copy below, so both walls of the shell follow it. An empty
    // result leaves the field unchanged.
    auto relieved = shell::gum_relieved(*field, *gum, gum_clearance_mm);
    if (!relieved) return std::unexpected(geom(relieved.error()));
    if (*relieved) *field = std::move(**relieved);
  }
  // The copy must be taken before the field is offset, since both distances count from the same
  // surface. Clearance 0.1 and thickness 2.0 grow the outer body by 2.1 and the inner by 0.1, and
  // subtracting leaves a 2.0 mm wall.
  qv_geom::sdf::SdfGrid outer = *field;
  if (auto r = outer.offset(static_cast<float>(clearance_mm + thickness_mm)); !r) return std::unexpected(geom(r.error()));
  if (clearance_mm > 0.0)
    if (auto r = field->offset(static_cast<float>(clearance_mm)); !r) return std::unexpected(geom(r.error()));
  if (auto r = outer.subtract(*field); !r) return std::unexpected(geom(r.error()));
  return outer;
}

}  // namespace qva_algo::trim::model
