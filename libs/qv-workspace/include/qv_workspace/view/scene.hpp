#pragma once
// The flat mesh list of the workspace's 3D view: the case's scans (posed
// at the stage, coloured by labels, contacts or the tooth region), the
// module's scene entries, tooth-mark markers, stage-0 overlays and target
// ghosts, each with the identifier picking and moving read back.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qv_module_api/module.hpp"
#include "qv_ui/core/types.hpp"
#include "qv_viewport/content/content.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace {

// Mesh identifiers of the view.
namespace ids {
inline constexpr uint64_t kEntryBit = uint64_t{1} << 63;
inline constexpr uint64_t kOverlayBit = uint64_t{1} << 62;
inline constexpr uint64_t kGhostBits = uint64_t{3} << 62;
inline constexpr uint64_t kMarkers = uint64_t{1} << 61;
inline constexpr uint64_t kToothBase = uint64_t{1} << 60;
inline constexpr uint64_t kGingivaBase = uint64_t{1} << 59;
inline constexpr uint64_t kCopyBase = uint64_t{1} << 58;

// The UUID's two halves read big-endian, XORed, shifted right by 2: bits
// 63 and 62 stay clear for the overlay and ghost copies.
uint64_t scan_id(const qv_json::Uuid& id);
inline uint64_t tooth_id(uint8_t fdi) { return kToothBase + fdi; }
inline uint64_t copy_id(uint8_t fdi) { return kCopyBase + fdi; }
uint64_t gingiva_id(qv_case::ScanRole role);
}  // namespace ids

struct SceneInputs {
  StatePtr state;
  const qv_module_api::Module* module = nullptr;
  qv_scene::Color enamel{0.93f, 0.91f, 0.84f, 1};
  qv_scene::Color target_colour{0.3f, 0.6f, 0.9f, 1};
  qv_scene::Color aligner_colour{0.8f, 0.9f, 1.0f, 1};
  std::shared_ptr<const ContactColors> contacts;
  float opacity = 1;
  uint32_t stage = 0;
  std::optional<qv_json::Uuid> focus_scan;
  bool colours = false;
  bool marks = false;
  bool show_target = false;
  std::optional<uint8_t> selected_tooth;
  bool upper = true, lower = true;
  bool overlay_stage0 = false;
  bool teeth = false;  // effective
  bool wait = false;
  bool study = false;  // effective
};

struct SceneMeshes {
  std::vector<qv_viewport::ViewMesh> meshes;
  bool ready = true;
};

namespace view {

inline constexpr float kMarkerSize = 0.8f;  // mm

SceneMeshes scene_meshes(const SceneInputs& in);
// On the worker that read a case: the upload geometry of the scans its view
// shows first, so the frame entering the workspace only writes GPU buffers.
void prepare_scan_uploads(const qv_case::CaseState& state);

// A theme colour (premultiplied sRGB bytes) as the view's straight colour.
qv_scene::Color scene_color(qv_ui::Color c);
// The same colour in linear light, opaque.
qv_scene::Color outline_color(qv_ui::Color c);

// Only the triangles whose three vertices are in range and labelled.
qv_mesh::TriMesh crowns_only(const qv_mesh::TriMesh& mesh, std::span<const uint16_t> labels);

// The case's world pose as a single-precision matrix.
qv_viewport::Mat4 world_matrix(const qv_case::CaseState& state);
qv_viewport::Mat4 to_f32(const qv_case::Mat4& m);

}  // namespace view
}  // namespace qv_workspace
