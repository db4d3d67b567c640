/*
 * Prepares what the staging commands need from a case: labelled meshes, tooth geometry and crowns
 * at rest, the mesial direction of a tooth and the complexity of an arch. labelled_scan pairs a
 * mesh with its labels, and open_labelled_scan cuts both down to the open part. setup_geometry and
 * setup_crowns then work on the labelled vertices only, so index i must mean the same vertex in
 * points, labels and faces. The stored state is read and never changed here.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "qva_algo/review/review.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_algo/setup/crown.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::staging {

namespace {

using qv_case::ScanRole;
using qva_algo::staging::Level;
using qva_algo::staging::Pattern;

using qva_module::manual::common::role_of;

}  // namespace

// An empty optional means that the arch has no labels or no scan. Once both are present, a mesh
// that cannot be loaded, absent vertex labels or a count that differs from the mesh is an error.
CommandResult<std::optional<LabelledScan>> labelled_scan(const qv_case::CaseState& state, const AlignersState& s,
                                                         Arch arch) {
  const ScanRole role = role_of(arch);
  const auto lit = s.labels.find(role);
  if (lit == s.labels.end()) return std::nullopt;
  const qv_case::Scan* scan = state.case_.scan(role);
  if (!scan) return std::nullopt;
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
  auto coloured = state.blobs.require(lit->second);
  if (!coloured) return std::unexpected(CommandError::from(coloured.error()));
  if (!(*coloured)->vertex_labels) return std::unexpected(messages::tooth_labels_missing());
  LabelledScan out;
  out.labels = *(*coloured)->vertex_labels;
  const size_t n = (*mesh)->vertices.size();
  if (out.labels.size() != n) return std::unexpected(messages::tooth_labels_mismatch(out.labels.size(), n));
  const auto base = qva_model::scan_base(s.scan_bases, scan->mesh);
  // Counts the vertices before the recorded base, or the whole mesh when no base is recorded.
  out.open_vertices = base ? size_t{base->vertices} : n;
  out.mesh = *mesh;
  return out;
}

CommandResult<std::optional<LabelledScan>> open_labelled_scan(const qv_case::CaseState& state,
                                                              const AlignersState& s, Arch arch) {
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::nullopt;
  auto full = labelled_scan(state, s, arch);
  if (!full || !*full) return full;
  LabelledScan out = std::move(**full);
  auto part = open_scan::open_part(s, scan->mesh, out.mesh);
  if (!part) return std::unexpected(part.error());
  out.mesh = std::move(*part);
  out.open_vertices = out.mesh->vertices.size();
  // Labels are cut from the end, which relies on the open part keeping the first vertices of the
  // full mesh in the same order: with 10 labels and 7 open vertices, the first 7 stay.
  if (out.labels.size() > out.open_vertices) out.labels.resize(out.open_vertices);
  return out;
}

std::expected<qva_algo::teeth::Output, qva_algo::teeth::TeethError> setup_geometry(
    std::span<const qva_algo::Vec3> arch_points, const qv_mesh::TriMesh& open, std::span<const uint16_t> labels,
    Arch arch) {
  const size_t n = std::min(labels.size(), arch_points.size());
  auto tp = qva_algo::teeth::Params::defaults();
  tp.arch = arch == Arch::Upper ? qva_algo::teeth::Which::Upper : qva_algo::teeth::Which::Lower;
  // Only the labelled vertices take part: faces beyond them belong to
  // the added base.
  std::vector<qv_mesh::Face> faces;
  faces.reserve(open.faces.size());
  // A face is dropped as soon as one corner lies at n or beyond, so the faces passed on index only
  // the first n points.
  for (const auto& f : open.faces)
    if (f[0] < n && f[1] < n && f[2] < n) faces.push_back(f);
  return qva_algo::teeth::run({arch_points.first(n), faces, labels.first(n), arch}, tp);
}

// Groups the points by label, where 0 marks a vertex of no tooth and other labels are matched with
// FDI numbers. Teeth in the geometry without a labelled point get no crown.
std::map<Fdi, std::vector<qva_algo::Vec3>> setup_crowns(std::span<const qva_algo::Vec3> arch_points,
                                                        std::span<const uint16_t> labels,
                                                        const qva_algo::teeth::Output& geometry) {
  std::map<uint16_t, std::vector<qva_algo::Vec3>> groups;
  const size_t n = std::min(labels.size(), arch_points.size());
  for (size_t i = 0; i < n; ++i)
    if (labels[i] != 0) groups[labels[i]].push_back(arch_points[i]);
  std::map<Fdi, std::vector<qva_algo::Vec3>> out;
  for (const auto& [t, g] : geometry.teeth) {
    auto it = groups.find(t.get());
    if (it == groups.end()) continue;
    out.emplace(t, qva_algo::setup::crown::rest_crown(qva_algo::setup::ToothInput::from(g), it->second));
  }
  return out;
}

// Gives 1 when the local x axis of the tooth points mesially and -1 when it points distally. The
// stored measure wins; otherwise the direction to a neighbour decides, and 1 is the fallback. With
// x along (1, 0, 0) and the mesial neighbour 7 mm away on the negative side, the product is -7 and
// the sign -1.
int8_t md_sign(const AlignersState& s, const std::vector<Fdi>& sequence, const std::map<Fdi, Pose>& rest, Fdi tooth) {
  if (auto g = s.tooth_geometry.find(tooth); g != s.tooth_geometry.end()) return g->second.md_sign;
  const auto self = rest.find(tooth);
  if (self == rest.end()) return 1;
  const qva_algo::Vec3 x = self->second.apply_vector({1.0, 0.0, 0.0});
  auto towards = [&](Fdi other) -> std::optional<double> {
    const auto o = rest.find(other);
    if (o == rest.end()) return std::nullopt;
    return qva_algo::dot(qva_algo::sub(o->second.t, self->second.t), x);
  };
  // A mesial neighbour without a rest pose gives no value, so the distal one is tried next, with
  // the signs reversed.
  if (auto m = qva_algo::anatomy::mesial_neighbor(sequence, tooth))
    if (auto d = towards(*m)) return *d >= 0.0 ? 1 : -1;
  if (auto d_n = qva_algo::anatomy::distal_neighbor(sequence, tooth))
    if (auto d = towards(*d_n)) return *d >= 0.0 ? -1 : 1;
  return 1;
}

qva_algo::staging::Complexity complexity_of(const AlignersState& s, Arch arch,
                                            const std::vector<qva_algo::staging::ToothMove>& moves) {
  qva_algo::staging::Complexity c;
  double distal = 0.0;
  for (const auto& m : moves) {
    if (qva_algo::anatomy::position(m.fdi) != 6) continue;
    // Only teeth at position 6 count. The factor makes a distal shift positive: with md_sign 1 a
    // delta of -1.5 gives 1.5. The largest shift is kept, and mesial shifts never raise it above
    // 0.
    const double v = m.delta()[0] * -static_cast<double>(m.md_sign);
    if (std::isnan(v)) continue;
    distal = std::max(distal, v);
  }
  c.distalization_mm = distal;

  const auto score = s.diagnosis.complexity_score;
  // The upper limits are inclusive: 20 is Easy, 20.5 Moderate and 60 still Difficult. An arch
  // without a score counts as Easy.
  if (!score || *score <= 20.0)
    c.level = Level::Easy;
  else if (*score <= 40.0)
    c.level = Level::Moderate;
  else if (*score <= 60.0)
    c.level = Level::Difficult;
  else
    c.level = Level::VeryComplex;  // also a score that is not a number

  const ScanRole role = role_of(arch);
  const double crowding = s.diagnosis.crowding_mm(role).value_or(0.0);
  // Negative crowding becomes 0, and so does a value that is not a number, because the comparison
  // fails for it.
  c.crowding_mm = crowding >= 0.0 ? crowding : 0.0;
  c.little_mm = s.diagnosis.little_index_mm(role).value_or(0.0);

  // Distal movement is tested first, so 0.8 mm gives SequentialDistal even at the highest level,
  // while exactly 0.5 mm does not. This pattern is only handed to pattern_override and not stored
  // itself.
  Pattern automatic = Pattern::Proportional;
  if (c.distalization_mm > 0.5)
    automatic = Pattern::SequentialDistal;
  else if (c.level != Level::Easy || c.crowding_mm > 3.0 || c.little_mm > 6.0)
    automatic = Pattern::Structured;
  c.pattern_override = qva_algo::review::pattern_override(s, role, automatic);
  return c;
}

}  // namespace qva_module::commands::staging
