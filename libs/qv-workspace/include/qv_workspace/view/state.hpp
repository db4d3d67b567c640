#pragma once
// What the workspace keeps of its 3D view between frames: the viewport, the
// view switches the toolbar sets, the caches of the centre view and the
// selection. Caches that belong to one case version hold that version by a
// weak pointer and compare it by locking it, so a freed version whose
// address a new one reuses never matches.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_viewport/view/viewport.hpp"

namespace qv_workspace {

using StatePtr = std::shared_ptr<const qv_case::CaseState>;

// One case version held without keeping it alive.
class StateRef {
 public:
  StateRef() = default;
  explicit StateRef(const StatePtr& s) : ref_(s) {}
  // True only while the version still lives and is `s` itself.
  bool is(const StatePtr& s) const {
    auto p = ref_.lock();
    return p && s && p == s;
  }
  bool operator==(const StateRef& o) const {
    return !ref_.owner_before(o.ref_) && !o.ref_.owner_before(ref_) && !ref_.expired();
  }

 private:
  std::weak_ptr<const qv_case::CaseState> ref_;
};

enum class DisplayMode : uint8_t { Solid = 0, Transparent = 1, Wireframe = 2 };
enum class ViewChoice : uint8_t { Occlusal = 0, Front = 1, Left = 2, Right = 3, Back = 4 };

// Per-vertex contact colours of the two arches' scans (linear RGBA).
struct ContactColors {
  std::shared_ptr<const std::vector<qv_scene::Color>> lower_colors;
  std::shared_ptr<const std::vector<qv_scene::Color>> upper_colors;
  double penetration_mm = 0;
  uint64_t teeth_in_contact = 0;
};
using ContactResult = std::variant<std::shared_ptr<const ContactColors>, std::string>;

// The contact colours of one case version, computed in a job: `job` runs
// while `result` is empty.
struct ContactCache {
  StateRef state;
  std::optional<qv_jobs::JobHandle<ContactResult>> job;
  std::optional<ContactResult> result;
};

// Everything a scene build depends on, the theme's model colours too.
struct SceneKey {
  StateRef state;
  uint32_t stage = 0;
  bool overlay0 = false;
  bool colours = false, marks = false, numbers = false, contacts = false;
  bool target = false, ipr = false, study = false;
  DisplayMode display = DisplayMode::Solid;
  bool teeth = false;      // effective 3D-teeth flag
  bool study_shown = false;  // effective study flag
  bool upper = true, lower = true;
  std::optional<uint8_t> region_tooth;
  std::optional<qv_json::Uuid> solo_scan;
  qv_scene::Color enamel{}, target_colour{}, aligner_colour{};
  bool operator==(const SceneKey&) const = default;
};

namespace labels {
// Where a tooth's number chip and mark are drawn.
struct Anchor {
  uint8_t fdi = 0;
  qv_viewport::Vec3 point{};
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;
  bool operator==(const Anchor&) const = default;
};
// Anchors with the version and teeth flag they were computed for.
struct Anchors {
  StateRef state;
  bool teeth = false;
  std::vector<Anchor> anchors;
};
}  // namespace labels

struct ViewState {
  // Absent in a workspace without a GPU.
  std::unique_ptr<qv_viewport::Viewport> viewport;

  bool upper_on = true;
  bool lower_on = true;
  bool fit_requested = false;
  bool colours_on = false;
  bool marks_on = false;
  bool numbers_on = false;
  bool contacts_on = false;
  bool target_on = false;
  bool ipr_on = false;
  bool study_on = true;
  bool teeth_on = true;
  DisplayMode display_mode = DisplayMode::Solid;
  ViewChoice view_choice = ViewChoice::Occlusal;
  std::optional<uint8_t> pending_view;  // a standard view number

  // The user's (tooth colours, tooth numbers) while the brush forces both on.
  std::optional<std::pair<bool, bool>> brush_layers;
  ContactCache contact_cache;
  // The last scene build's key and whether it was complete.
  std::optional<std::pair<SceneKey, bool>> scene_key;
  std::vector<qv_viewport::ViewMesh> meshes;
  uint64_t scene_generation = 0;
  std::vector<qv_json::Uuid> scan_ids;
  std::optional<qv_json::Uuid> solo_scan;
  // The case's world frame at the last build: a command that turns the
  // case into its occlusal frame moves every mesh, so the camera is fitted
  // again.
  std::optional<qv_case::Pose> world_frame;
  std::shared_ptr<const labels::Anchors> anchors;

  // The start state of a freshly opened project around a viewport (or none).
  static ViewState with_viewport(std::unique_ptr<qv_viewport::Viewport> viewport);
};

namespace select {

// A selectable part of the case.
struct Component {
  enum class Kind : uint8_t { Tooth, Gingiva, Scan };
  Kind kind = Kind::Tooth;
  uint8_t fdi = 0;                                     // Tooth
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;  // Gingiva: upper or lower
  qv_json::Uuid scan;                                  // Scan

  static Component tooth(uint8_t fdi) { return {Kind::Tooth, fdi, {}, {}}; }
  static Component gingiva(qv_case::ScanRole arch) { return {Kind::Gingiva, 0, arch, {}}; }
  static Component of_scan(const qv_json::Uuid& id) { return {Kind::Scan, 0, {}, id}; }

  // Same kind with the same number, arch or scan id.
  bool operator==(const Component& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
      case Kind::Tooth: return fdi == o.fdi;
      case Kind::Gingiva: return arch == o.arch;
      case Kind::Scan: return scan == o.scan;
    }
    return false;
  }
};

// A tooth's part of its scan, made for one scene generation.
struct ToothCopy {
  uint64_t generation = 0;
  uint8_t fdi = 0;
  qv_viewport::ViewMesh mesh;
};

// What was last sent to the viewport with the selection meshes added.
struct UploadKey {
  uint64_t generation = 0;
  std::vector<uint8_t> teeth;
  std::optional<qv_viewport::GizmoDelta> preview;
  bool operator==(const UploadKey&) const = default;
};

struct Selection {
  std::optional<Component> selected;
  std::optional<Component> hovered;
  qv_viewport::GizmoMode gizmo_mode = qv_viewport::GizmoMode::Move;
  std::optional<qv_viewport::GizmoDelta> drag;
  // The delta of a released drag whose transform command runs.
  std::optional<qv_viewport::GizmoDelta> preview;
  std::vector<ToothCopy> tooth_copies;
  std::optional<UploadKey> upload_key;
};

}  // namespace select

using select::Component;
using select::Selection;

inline ViewState ViewState::with_viewport(std::unique_ptr<qv_viewport::Viewport> viewport) {
  ViewState v;
  v.viewport = std::move(viewport);
  if (v.viewport) v.viewport->set_view(qv_viewport::StdView::OcclusalUpper);
  return v;
}

}  // namespace qv_workspace
