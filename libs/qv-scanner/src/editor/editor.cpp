/*
 * Keeps a scan being edited as a shared, read-only point cloud and an optional mesh, with undo and
 * redo as stacks of pointer snapshots rather than copies. An edit checks its input and builds its
 * new object first, then pushes the current state and swaps the pointer, so a rejected edit leaves
 * state and history as they were. History is limited by step count and by the bytes it holds
 * beyond the current state. The free functions at the end give result summaries, float text for
 * messages and a finite-point check.
 */
#include "qv_scanner/editor/editor.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "qv_geom/meshing.hpp"

namespace qv_scanner::editor {

using qv_json::Value;

// Members initialise in declaration order, so cloud_ must be declared before source_cloud_, which
// starts as a second pointer to the same points.
ScanEditor::ScanEditor(qv_mesh::PointCloud cloud, uint64_t undo_budget)
    : cloud_(std::make_shared<const qv_mesh::PointCloud>(std::move(cloud))), source_cloud_(cloud_),
      budget_(undo_budget) {}

uint64_t ScanEditor::history_bytes() const {
  // Objects shared with the current state or with another snapshot count once.
  std::unordered_set<const void*> seen{cloud_.get(), mesh_.get()};
  uint64_t bytes = 0;
  auto add = [&](const Snapshot& s) {
    if (seen.insert(s.cloud.get()).second) bytes += s.cloud->approx_bytes();
    if (s.mesh && seen.insert(s.mesh.get()).second) bytes += s.mesh->approx_bytes();
  };
  for (const auto& s : undo_) add(s);
  for (const auto& s : redo_) add(s);
  return bytes;
}

// Drops the oldest undo steps first. Redo bytes count towards the budget too, but only undo steps
// are given up, and a single step over the budget goes as well, leaving nothing to undo.
void ScanEditor::trim() {
  while (undo_.size() > kMaxUndo) undo_.pop_front();
  while (!undo_.empty() && history_bytes() > budget_) undo_.pop_front();
}

// Call this before changing cloud_ or mesh_, as it records them as they are. The redo steps are
// cleared because they follow from a state the new edit replaces.
void ScanEditor::push_undo() {
  undo_.push_back({cloud_, mesh_});
  redo_.clear();
  trim();
}

bool ScanEditor::undo() {
  if (undo_.empty()) return false;
  Snapshot s = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back({cloud_, mesh_});
  cloud_ = std::move(s.cloud);
  mesh_ = std::move(s.mesh);
  return true;
}

bool ScanEditor::redo() {
  if (redo_.empty()) return false;
  Snapshot s = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back({cloud_, mesh_});
  cloud_ = std::move(s.cloud);
  mesh_ = std::move(s.mesh);
  return true;
}

void ScanEditor::set_mesh(qv_mesh::TriMesh mesh) {
  mesh.update_normals();
  auto next = std::make_shared<const qv_mesh::TriMesh>(std::move(mesh));
  push_undo();
  mesh_ = std::move(next);
  trim();  // the new current state may have pushed the history past its budget
}

void ScanEditor::set_cloud(qv_mesh::PointCloud cloud) {
  auto next = std::make_shared<const qv_mesh::PointCloud>(std::move(cloud));
  push_undo();
  cloud_ = std::move(next);
  // The snapshot just pushed still holds the old mesh, so undo brings cloud and mesh back
  // together.
  mesh_.reset();
  trim();
}

ScanResult<Value> ScanEditor::replace_mesh(qv_mesh::TriMesh mesh) {
  if (mesh.faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  Value summary = mesh_summary(mesh.vertices.size(), mesh.faces.size());
  set_mesh(std::move(mesh));
  return summary;
}

namespace {

std::string shortest(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

ScanResult<Value> ScanEditor::build_mesh(float r, const Cancel& cancel) {
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(r >= 0.05f && r <= 5.0f))
    return std::unexpected(
        ScanError::of(ScanErrorKind::InvalidParams, "resolution_mm " + shortest(r) + " not in [0.05, 5]"));
  if (cloud_->points.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "cloud"));
  auto m = qv_geom::meshing::mesh_from_cloud(*cloud_, {.k = 10, .voxel_mm = r, .band_mm = 0.0f}, cancel);
  if (!m) return std::unexpected(ScanError::from(std::move(m.error())));
  if (m->faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  Value summary = mesh_summary(m->vertices.size(), m->faces.size());
  set_mesh(std::move(*m));
  return summary;
}

Value ScanEditor::summary() const {
  Value s = Value::object();
  s["can_redo"] = can_redo();
  s["can_undo"] = can_undo();
  if (mesh_) {
    s["mesh_faces"] = uint64_t(mesh_->faces.size());
    s["mesh_vertices"] = uint64_t(mesh_->vertices.size());
  }
  s["points"] = uint64_t(cloud_->points.size());
  return s;
}

Value mesh_summary(uint64_t vertices, uint64_t faces) {
  Value s = Value::object();
  s["faces"] = faces;
  s["vertices"] = vertices;
  return s;
}

std::string f32_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string fixed(buf, r.ptr);
  // The fixed form with the fewest digits that still round-trips.
  for (int p = 0; p <= 60; ++p) {
    // For 0.2f, p = 0 gives "0", which reads back as 0, and p = 1 gives "0.2", which matches and
    // is returned.
    auto q = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, p);
    float back = 0;
    std::from_chars(buf, q.ptr, back);
    if (back == v) return std::string(buf, q.ptr);
  }
  return fixed;
}

ScanResult<std::array<float, 3>> finite3(std::array<float, 3> p) {
  for (float c : p)
    if (!std::isfinite(c)) return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams, "point must be finite"));
  return p;
}

}  // namespace qv_scanner::editor
