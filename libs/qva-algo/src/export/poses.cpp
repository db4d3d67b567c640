/*
 * Moves the vertices of an arch scan to the tooth positions of a given stage. local_poses finds
 * the pose of each tooth at that stage, stage_deltas turns it into a matrix in scan coordinates,
 * and deform_series applies the matrices to the tooth vertices and then lets the gum follow.
 * GumDeform::make prepares the gum data beforehand, so that it can be reused for each stage.
 * Matrices are stored by column, with the translation in elements 12 to 14.
 */
#include "qva_algo/export/poses.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "qva_algo/gingiva/surface.hpp"
#include "qva_algo/gingiva/weights.hpp"

namespace qva_algo::export_ {

namespace {

// Accepts FDI numbers: permanent teeth 11 to 48 with units 1 to 8, milk teeth 51 to 85 with units
// 1 to 5. So 18 and 55 pass, while 19, 56 and 0 fail. The bound of 256 lets the caller cast to a
// byte without loss.
bool valid_tooth(uint16_t label) {
  if (label >= 256) return false;
  const unsigned tens = label / 10u, units = label % 10u;
  if (tens >= 1 && tens <= 4) return units >= 1 && units <= 8;
  if (tens >= 5 && tens <= 8) return units >= 1 && units <= 5;
  return false;
}

// Compares exactly, with no tolerance: a matrix that is off by rounding counts as a movement.
bool is_identity(const Mat4& m) {
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < 4; ++r)
      if (m[4 * c + r] != (c == r ? 1.0 : 0.0)) return false;
  return true;
}

}  // namespace

gingiva::GumResult<GumDeform> GumDeform::make(const qv_mesh::TriMesh& gum, size_t scan_vertices,
                                              const gingiva::Params& params) {
  auto surface = gingiva::GumSurface::from_mesh(gum);
  if (!surface) return std::unexpected(surface.error());
  // deform_series treats gum vertex i as scan vertex i, so the gum mesh must have at least as many
  // vertices as the scan. It may have more; those beyond scan_vertices aren't copied to the scan.
  if (scan_vertices > surface->size())
    return std::unexpected(gingiva::GingivaError::invalid("the gingiva has " + std::to_string(surface->size()) +
                                                          " vertices, the scan " + std::to_string(scan_vertices) +
                                                          ": it belongs to another scan"));
  // The set drops repeated labels and gives the teeth in rising order.
  std::set<uint16_t> found;
  for (uint16_t l : surface->labels)
    if (valid_tooth(l)) found.insert(l);
  std::vector<Fdi> teeth;
  for (uint16_t l : found) teeth.push_back(Fdi::try_from(static_cast<uint8_t>(l)).value());
  const gingiva::GumWeights weights = gingiva::gum_weights(*surface, teeth, params);
  GumDeform out;
  out.prep = gingiva::deform_prep(weights);
  // The vertices are moved out last, because the weights above still need the whole surface.
  out.rest = std::move(surface->vertices);
  out.scan_vertices = scan_vertices;
  return out;
}

// The rest frame of a tooth has its origin at the centre of resistance, carried to scan
// coordinates, and keeps the tooth's orientation. Rotations of a stage therefore turn the tooth
// about that point.
std::map<Fdi, Pose> rest_poses(const std::map<Fdi, qva_model::ToothFrame>& frames) {
  std::map<Fdi, Pose> out;
  for (const auto& [tooth, frame] : frames)
    out.emplace(tooth, Pose::make(frame.pose.apply_point(frame.center_of_resistance), frame.pose.q));
  return out;
}

// Poses are totals from the start, not steps: a later stage replaces the pose and isn't added to
// it. A tooth listed in stages 1 and 3 has at stage 2 the pose of stage 1. A tooth not mentioned
// up to this stage is absent from the result.
std::map<Fdi, Pose> local_poses(std::span<const qva_model::Stage> stages, Arch arch, uint32_t stage) {
  std::vector<const qva_model::Stage*> upto;
  for (const auto& s : stages)
    if (s.index <= stage) upto.push_back(&s);
  // The stages may come in any order. For equal indexes the stable sort keeps the input order, so
  // the later one wins.
  std::stable_sort(upto.begin(), upto.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
  std::map<Fdi, Pose> out;
  for (const auto* s : upto)
    for (const auto& [tooth, pose] : s->poses)
      if (anatomy::arch_of(tooth) == arch) out.insert_or_assign(tooth, pose);
  return out;
}

Deltas stage_deltas(const ArchSeries& series, std::span<const qva_model::Stage> stages, uint32_t stage) {
  Deltas out;
  for (const auto& [tooth, local] : local_poses(stages, series.arch, stage)) {
    auto rest = series.rest.find(tooth);
    if (rest == series.rest.end()) continue;
    // Read from the right: into the rest frame, through the local movement, and back to scan
    // coordinates. If the rest frame is turned 90 degrees about z, a local shift of 1 along x
    // becomes a shift of 1 along y in the scan. A tooth without a rest frame was skipped above and
    // stays where it is.
    out.emplace(tooth, rest->second.compose(local.compose(rest->second.inverse())).to_mat4());
  }
  return out;
}

qv_mesh::TriMesh deform_scan(const qv_mesh::TriMesh& scan, std::span<const uint16_t> labels, const Deltas& deltas) {
  qv_mesh::TriMesh mesh(scan.vertices, scan.faces);
  // FDI numbers fit a byte: any larger label has no matrix.
  std::array<const Mat4*, 256> by_label{};
  for (const auto& [tooth, m] : deltas) by_label[tooth.get()] = &m;
  const size_t n = std::min(labels.size(), mesh.vertices.size());
  for (size_t i = 0; i < n; ++i) {
    if (labels[i] >= by_label.size() || !by_label[labels[i]]) continue;
    const Mat4& m = *by_label[labels[i]];
    auto& p = mesh.vertices[i];
    // The old coordinates are copied first, since all three are needed for each new one.
    const double x = p[0], y = p[1], z = p[2];
    p = {static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
         static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
         static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14])};
  }
  return mesh;
}

std::vector<Vec3> displacements(std::span<const Vec3> deformed, std::span<const Vec3> rest) {
  const size_t n = std::min(deformed.size(), rest.size());
  std::vector<Vec3> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = {deformed[i][0] - rest[i][0], deformed[i][1] - rest[i][1], deformed[i][2] - rest[i][2]};
  return out;
}

// Teeth move rigidly by their matrix, and gum vertices get the smooth displacement on top of the
// untouched scan position. Without gum data, or when no tooth has moved, the rigid result is
// returned and the costlier gum step is skipped.
qv_mesh::TriMesh deform_series(const ArchSeries& series, const Deltas& deltas) {
  qv_mesh::TriMesh mesh = deform_scan(series.scan, series.labels, deltas);
  if (!series.gum || deltas.empty() ||
      std::all_of(deltas.begin(), deltas.end(), [](const auto& d) { return is_identity(d.second); }))
    return mesh;
  const GumDeform& gum = *series.gum;
  const std::vector<Vec3> moved = gingiva::deform(gum.rest, gum.prep, deltas);
  const std::vector<Vec3> d = displacements(moved, gum.rest);
  // The smallest of the four lengths keeps the index valid in each array read below.
  const size_t k = std::min({d.size(), gum.scan_vertices, mesh.vertices.size(), series.labels.size()});
  for (size_t i = 0; i < k; ++i) {
    // Label 0 is the gum here. Labelled vertices were already handled by deform_scan, and adding
    // the gum displacement would move them twice.
    if (series.labels[i] != 0) continue;
    if (!(d[i][0] != 0.0 || d[i][1] != 0.0 || d[i][2] != 0.0)) continue;
    auto& p = mesh.vertices[i];
    p = {static_cast<float>(double(p[0]) + d[i][0]), static_cast<float>(double(p[1]) + d[i][1]),
         static_cast<float>(double(p[2]) + d[i][2])};
  }
  return mesh;
}

}  // namespace qva_algo::export_
