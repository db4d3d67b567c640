/*
 * Turns one arch of a case into a labelled mesh in a frame of its own, and takes finished solids
 * back to case coordinates. `arch_scan` reads the scan and its labels from the blob store, derives
 * the frame and keeps a matrix for each direction. `axes` uses the same `to_local` as the points,
 * so directions and points agree, and `crown_mesh` takes the way back.
 */
#include "qva_module/commands/arch_scan.hpp"

#include <set>

#include "qva_module/commands/messages.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::reconstruct {

namespace {
using qv_case::ScanRole;
using qv_command::CommandError;
using qva_algo::anatomy::Arch;
using qva_module::manual::common::role_of;
}  // namespace

// The matrix is stored by columns: row r of column c is `m[4 * c + r]`, with the translation in 12
// to 14. Identity axes with 5 in `m[12]` take (1, 2, 3) to (6, 2, 3).
std::array<double, 3> mat_point(const Mat4& m, const std::array<double, 3>& p) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

// Leaves out the translation, since a direction must not move with the origin.
std::array<double, 3> mat_vector(const Mat4& m, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
  return out;
}

qv_mesh::TriMesh crown_mesh(const qva_algo::reconstruct::ClosedTooth& closed, const Mat4& to_case) {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(closed.vertices.size());
  for (const auto& p : closed.vertices) {
    const auto q = mat_point(to_case, {p[0], p[1], p[2]});
    v.push_back({float(q[0]), float(q[1]), float(q[2])});
  }
  std::vector<qv_mesh::Face> f;
  f.reserve(closed.faces.size());
  for (const auto& t : closed.faces) f.push_back({t[0], t[1], t[2]});
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

// The tens digit is the quadrant: 36 gives 3, lower; 55 gives 5, upper.
bool tooth_of(qv_case::Fdi f, Arch arch) {
  const unsigned q = f.get() / 10;
  const bool lower = q == 3 || q == 4 || q == 7 || q == 8;
  return lower == (arch == Arch::Lower);
}

qv_command::CommandResult<std::optional<ArchScan>> arch_scan(const qv_case::CaseState& state,
                                                             const qva_model::AlignersState& s, Arch arch) {
  const auto lab = s.labels.find(role_of(arch));
  // An arch without labels or without a scan gives an empty result, not an error, so callers can
  // skip it. Labels that exist but do not fit the mesh are errors.
  if (lab == s.labels.end()) return std::optional<ArchScan>{};
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::optional<ArchScan>{};
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
  auto labels = state.blobs.require(lab->second);
  if (!labels) return std::unexpected(CommandError::from(std::move(labels.error())));
  if (!(*labels)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
  const auto& vl = *(*labels)->vertex_labels;
  // Label i belongs to vertex i, so a different count would put labels on the wrong vertices.
  if (vl.size() != (*mesh)->vertices.size())
    return std::unexpected(messages::labels_mismatch(arch, vl.size(), (*mesh)->vertices.size()));
  auto open = open_scan::open_part(s, scan->mesh, *mesh);
  if (!open) return std::unexpected(std::move(open.error()));
  std::vector<qva_algo::Vec3> pts;
  pts.reserve((*open)->vertices.size());
  for (const auto& q : (*open)->vertices) pts.push_back({double(q[0]), double(q[1]), double(q[2])});
  auto f = qva_algo::frame::run({pts, s.seeds, arch, s.occlusal_flipped.contains(role_of(arch))});
  if (!f) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(f.error()))));
  ArchScan a;
  a.source = f->source;
  const auto& af = f->arch_frame;
  // The columns are the axes x, y and n and then the origin, the layout `mat_point` expects.
  a.to_case = {af.x[0], af.x[1], af.x[2], 0, af.y[0], af.y[1], af.y[2], 0,
               af.n[0], af.n[1], af.n[2], 0, af.origin[0], af.origin[1], af.origin[2], 1};
  a.to_local = qva_algo::frame::rigid_inverse(a.to_case);
  a.points.reserve(pts.size());
  for (const auto& p : pts) a.points.push_back(mat_point(a.to_local, p));
  a.faces.reserve((*open)->faces.size());
  for (const auto& t : (*open)->faces) a.faces.push_back({t[0], t[1], t[2]});
  // The pairing by index goes on with the open mesh, so this relies on its first vertices being
  // those of the scan, in the same order.
  a.labels.assign(vl.begin(), vl.begin() + std::min(vl.size(), pts.size()));
  return std::optional<ArchScan>{std::move(a)};
}

std::map<qv_case::Fdi, std::array<double, 3>> axes(const qva_model::AlignersState& s, const ArchScan& scan, Arch arch) {
  std::vector<uint16_t> sorted = scan.labels;
  std::sort(sorted.begin(), sorted.end());
  // `unique` leaves leftovers behind its returned end, so the set is built up to there.
  const std::set<uint16_t> present(sorted.begin(), std::unique(sorted.begin(), sorted.end()));
  std::map<qv_case::Fdi, std::array<double, 3>> out;
  // A tooth needs a frame, this arch and at least one vertex with its number; otherwise it gets no
  // axis.
  for (const auto& [fdi, frame] : s.tooth_frames)
    if (tooth_of(fdi, arch) && present.contains(fdi.get()))
      out[fdi] = mat_vector(scan.to_local, frame.pose.apply_vector({0.0, 0.0, 1.0}));
  return out;
}

std::vector<qva_algo::anatomy::Arch> listed_arches(qva_algo::teeth::Which which) {
  using qva_algo::anatomy::Arch;
  switch (which) {
    case qva_algo::teeth::Which::All: return {Arch::Upper, Arch::Lower};
    case qva_algo::teeth::Which::Upper: return {Arch::Upper};
    case qva_algo::teeth::Which::Lower: return {Arch::Lower};
  }
  return {};
}

}  // namespace qva_module::commands::reconstruct
