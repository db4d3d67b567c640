#pragma once
// The editable result of a stopped scan: a point cloud, later a mesh, and an
// undo history of its own (never the case's). Clouds and meshes are shared
// and never changed in place, so a snapshot is two references.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv_json/json.hpp"
#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scanner/editor/mesh_op.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::editor {

using Cancel = std::function<bool()>;

inline constexpr size_t kMaxUndo = 20;
// Bytes that the undo and redo snapshots may keep alive beyond the current
// state (like the case's undo); the oldest snapshots go first.
inline constexpr uint64_t kDefaultUndoBudget = uint64_t(1) << 30;

struct Snapshot {
  std::shared_ptr<const qv_mesh::PointCloud> cloud;
  std::shared_ptr<const qv_mesh::TriMesh> mesh;  // null: no mesh
};

class ScanEditor {
 public:
  explicit ScanEditor(qv_mesh::PointCloud cloud, uint64_t undo_budget = kDefaultUndoBudget);

  const qv_mesh::PointCloud& cloud() const { return *cloud_; }
  const std::shared_ptr<const qv_mesh::PointCloud>& cloud_ptr() const { return cloud_; }
  const qv_mesh::TriMesh* mesh() const { return mesh_.get(); }
  // The shared mesh itself, for holders that compare it by identity.
  const std::shared_ptr<const qv_mesh::TriMesh>& mesh_ptr() const { return mesh_; }
  // The cloud is still the one the editor was made with.
  bool unedited() const { return cloud_ == source_cloud_; }

  void push_undo();
  bool undo();
  bool redo();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  size_t undo_depth() const { return undo_.size(); }
  // Bytes held by snapshots and not by the current state.
  uint64_t history_bytes() const;

  // Records an undo state, recomputes the vertex normals, stores the mesh.
  void set_mesh(qv_mesh::TriMesh mesh);
  // Records an undo state and stores a new cloud; the mesh is dropped.
  void set_cloud(qv_mesh::PointCloud cloud);
  // A mesh from outside: refused without faces; else its summary.
  ScanResult<qv_json::Value> replace_mesh(qv_mesh::TriMesh mesh);
  // Meshes the current cloud at `resolution_mm` (0.05 to 5).
  ScanResult<qv_json::Value> build_mesh(float resolution_mm, const Cancel& cancel);
  // Checks the repair, runs it on the current mesh and stores the result as
  // one undo step: {faces, vertices} and the repair's own member. "finish"
  // and "smooth" ask `cancel`. A failure changes nothing.
  ScanResult<qv_json::Value> apply_mesh_cancellable(const MeshOp& op, const Cancel& cancel);
  ScanResult<qv_json::Value> apply_mesh(const MeshOp& op);

  // {can_redo, can_undo, mesh_faces?, mesh_vertices?, points}
  qv_json::Value summary() const;

 private:
  void trim();

  std::shared_ptr<const qv_mesh::PointCloud> cloud_;
  std::shared_ptr<const qv_mesh::TriMesh> mesh_;
  std::deque<Snapshot> undo_;  // oldest first
  std::deque<Snapshot> redo_;  // most recently undone last
  std::shared_ptr<const qv_mesh::PointCloud> source_cloud_;
  uint64_t budget_;
};

// {faces, vertices}
qv_json::Value mesh_summary(uint64_t vertices, uint64_t faces);
// The shortest plain decimal that reads back as the same f32 ("inf" when infinite).
std::string f32_text(float v);
// The point when all components are finite, else invalid-params.
ScanResult<std::array<float, 3>> finite3(std::array<float, 3> p);

}  // namespace qv_scanner::editor
