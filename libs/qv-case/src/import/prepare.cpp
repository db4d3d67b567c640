// Reading and preparing one scan file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "qv_base/numtext.hpp"
#include "qv_case/import.hpp"
#include "qv_case/lib.hpp"
#include "qv_mesh/cleanup.hpp"

namespace qv_case::import {
namespace {

// Limit in millimetres for the longest bounding box side; a side of exactly 5 gives no warning.
constexpr float kTinyMm = 5.0f;
// The comparison is strict: 999 faces give a warning, 1000 do not.
constexpr uint64_t kLowPolygons = 1000;

// Vertices of the faces at exactly the same position merged into the
// lowest-numbered of them (its attributes kept), unused vertices dropped:
// the seams of a scan exported in pieces are no border, and every later
// step sees one surface. Returns the positions that were held more than
// once. Faces the merge makes degenerate or duplicate are left to the
// caller's cleanup.
size_t weld_repeated_positions(qv_mesh::TriMesh& m) {
  const size_t n = m.vertices.size();
  // Marks the vertices named by some face. Indices past the end are skipped here and in the loops
  // below, so such faces pass through unchanged.
  std::vector<uint8_t> used(n, 0);
  for (const auto& f : m.faces)
    for (uint32_t v : f)
      if (v < n) used[v] = 1;
  std::vector<uint32_t> order;
  for (uint32_t v = 0; v < n; ++v) {
    const auto& q = m.vertices[v];
    // NaN coordinates would break the strict ordering that std::sort requires, so non-finite
    // vertices stay out of the list and are never merged.
    if (used[v] && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2])) order.push_back(v);
  }
  // Equal positions end up next to each other, ordered by index, so the head of each run is the
  // lowest-numbered vertex.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return m.vertices[a] != m.vertices[b] ? m.vertices[a] < m.vertices[b] : a < b;
  });
  std::vector<uint32_t> first(n);
  // Starts as the identity, so a vertex outside a run maps to itself.
  std::iota(first.begin(), first.end(), 0u);
  size_t repeated = 0;
  // Walks the runs of equal positions. If vertices 2, 5 and 9 coincide, first[5] and first[9]
  // become 2 and repeated grows by one, since it counts positions and not merged vertices.
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && m.vertices[order[j]] == m.vertices[order[i]]) ++j;
    for (size_t k = i + 1; k < j; ++k) first[order[k]] = order[i];
    repeated += j - i > 1;
    i = j;
  }
  // Without a repeat the mesh is returned as it came, unused vertices included.
  if (repeated == 0) return 0;
  std::vector<uint8_t> keep(n, 0);
  // Redirects each face corner to the head of its run and marks that head as kept in the same
  // step.
  for (auto& f : m.faces)
    for (uint32_t& v : f)
      if (v < n) keep[v = first[v]] = 1;
  // New numbers close the gaps: keep {1, 0, 1} gives vertex 0 number 0 and vertex 2 number 1.
  std::vector<uint32_t> to(n, 0);
  uint32_t next = 0;
  for (size_t v = 0; v < n; ++v)
    if (keep[v]) to[v] = next++;
  for (auto& f : m.faces)
    for (uint32_t& v : f)
      if (v < n) v = to[v];
  // Compacts in place; w never passes v, so no value is overwritten before it is read. It must
  // keep the same order as the renumbering above, or attributes would drift from their vertices.
  const auto compact = [&](auto& values) {
    size_t w = 0;
    for (size_t v = 0; v < n && v < values.size(); ++v)
      if (keep[v]) values[w++] = values[v];
    values.resize(w);
  };
  compact(m.vertices);
  if (m.normals) compact(*m.normals);
  if (m.vertex_labels) compact(*m.vertex_labels);
  if (m.vertex_colors) compact(*m.vertex_colors);
  return repeated;
}

}  // namespace

// Name shown for a file. A path without a usable last part, such as "/" or "scans/..", is returned
// whole. Bytes that are not valid UTF-8 are converted lossily, so the result is for display and
// not for opening the file.
std::string file_name(const Path& path) {
  Path p = path;
  // "a/b/" names b, as "a/b" does.
  while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  const std::string last = p.filename().native();
  if (last.empty() || last == "." || last == "..") return qv_json::utf8_lossy(path.native());
  return qv_json::utf8_lossy(last);
}

// Reads, welds, cleans, settles units and orientation, then collects warnings on the finished
// mesh. Cancellation is noticed at the start, after reading and at the end, so a running read or
// cleanup is not interrupted.
std::expected<PreparedScan, ImportError> prepare_with(const Path& path, const PrepareOptions& options,
                                                      const qv_jobs::JobCtx& ctx) {
  loader();
  PreparedScan out;
  out.path = path;
  out.name = file_name(path);
  if (ctx.is_cancelled()) return std::unexpected(ImportError::cancelled());

  auto read = qv_mesh::io::read_scan(path, 0.0f);
  if (!read) return std::unexpected(ImportError::of_mesh(out.name, read.error()));
  if (ctx.is_cancelled()) return std::unexpected(ImportError::cancelled());
  qv_mesh::TriMesh mesh = std::move(read->mesh);
  out.format = read->format;

  // Welding comes before the face cleanup because it can collapse faces: with vertex 9 merged into
  // 4, face (4, 9, 7) becomes (4, 4, 7).
  const size_t seams = weld_repeated_positions(mesh);
  std::tie(out.degenerate, out.duplicate) = qv_mesh::remove_bad_faces(mesh);
  // Tested after the cleanup, so a file with nothing but bad faces also fails as empty.
  if (mesh.faces.empty()) return std::unexpected(ImportError::empty(out.name));

  Units found = Units::Millimeters;
  if (options.normalize_units) {
    auto u = qv_mesh::io::normalize_units(mesh);
    if (!u) return std::unexpected(ImportError::of_mesh(out.name, u.error()));
    found = *u;
    out.source_units = found;
  } else {
    auto u = qv_mesh::io::detect_units(mesh);
    if (!u) return std::unexpected(ImportError::of_mesh(out.name, u.error()));
    found = *u;
    // With normalization off the coordinates are taken as millimetres whatever was detected; the
    // detected unit only feeds the warning below.
    out.source_units = Units::Millimeters;
  }
  if (out.format == MeshFormat::Obj) qv_mesh::rotate_y_up_to_z_up(mesh);

  // Takes args by value so the file name can be appended to each warning's own arguments.
  auto warn = [&](WarningCode code, const char* key, Args args) {
    args.emplace_back("name", out.name);
    out.warnings.push_back(ImportWarning::make(code, key, args));
  };
  const std::string units(qv_mesh::io::units_text(found));
  if (options.normalize_units && found != Units::Millimeters)
    warn(WarningCode::Rescaled, "case-import-warn-rescaled",
         {{"factor", qv_base::num_plain(qv_mesh::io::units_factor(found))}, {"units", units}});
  if (!options.normalize_units && found != Units::Millimeters)
    warn(WarningCode::UnitsSuspect, "case-import-warn-units-suspect", {{"units", units}});
  // Measured after the unit step, so a rescaled mesh is compared at its new size. A mesh without a
  // box skips the check.
  if (auto box = mesh.aabb()) {
    const float side = std::fmax(box->max[0] - box->min[0],
                                 std::fmax(box->max[1] - box->min[1], box->max[2] - box->min[2]));
    if (side < kTinyMm) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(side));
      warn(WarningCode::Tiny, "case-import-warn-tiny", {{"size", buf}});
    }
  }
  if (mesh.faces.size() < kLowPolygons)
    warn(WarningCode::LowPolygons, "case-import-warn-low-polygons", {{"faces", std::to_string(mesh.faces.size())}});
  // Only the mesh was moved out of read, so its object count can still be used here.
  if (out.format == MeshFormat::Obj && read->objects.value_or(0) >= 2)
    warn(WarningCode::ObjObjectsMerged, "case-import-warn-obj-objects-merged",
         {{"objects", std::to_string(*read->objects)}});
  if (out.degenerate + out.duplicate > 0)
    warn(WarningCode::BadFacesRemoved, "case-import-warn-bad-faces-removed",
         {{"degenerate", std::to_string(out.degenerate)}, {"duplicate", std::to_string(out.duplicate)}});
  if (seams > 0)
    warn(WarningCode::UnweldedSeams, "case-import-warn-unwelded-seams", {{"positions", std::to_string(seams)}});

  if (ctx.is_cancelled()) return std::unexpected(ImportError::cancelled());
  // From here on the mesh is shared and const, so the blob store and the prepared scan can hold
  // the same object without a copy.
  out.mesh = std::make_shared<const qv_mesh::TriMesh>(std::move(mesh));
  return out;
}

std::expected<PreparedScan, ImportError> prepare(const Path& path, const qv_jobs::JobCtx& ctx) {
  return prepare_with(path, PrepareOptions{true}, ctx);
}

}  // namespace qv_case::import
