#pragma once
// Selection in the 3D view: picked mesh ids back to case components, the
// meshes a component shows and moves, its tooth copy cut from the scan,
// the gizmo's pivot and the transform command a drag ends in.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_viewport/content/content.hpp"
#include "qv_viewport/gizmo/drag.hpp"
#include "qv_viewport/picking/bvh.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace::select {

using Meshes = std::span<const qv_viewport::ViewMesh>;

bool exists(const Component& c, const qv_case::CaseState& state);
std::string name(const Component& c, const qv_case::CaseState& state);

// The label of a picked point of a scan: the label of the picked face's
// corner nearest to the point (largest barycentric weight); none when the
// scan has no labels or the face is out of range.
std::optional<uint16_t> label_at(const qv_case::CaseState& state, const qv_case::Scan& scan,
                                 const qv_viewport::Pick& pick);
// The component of a picked mesh: teeth and gingiva by id, an arch scan's
// labelled point as its tooth, else the scan; nothing for bite scans,
// tooth copies and any other mesh.
std::optional<Component> component_at(const qv_case::CaseState& state, const qv_viewport::Pick& pick);

std::vector<uint64_t> shown_ids(const qv_case::CaseState& state, const Component& c, Meshes shown);
std::vector<uint64_t> moving_ids(const qv_case::CaseState& state, const Component& c, Meshes shown);

// The triangles of the tooth's label, placed like the scan.
std::optional<qv_viewport::ViewMesh> region_copy(const qv_viewport::ViewMesh& scan, std::span<const uint16_t> labels,
                                                 size_t label_count, uint8_t fdi);

// Whether the tooth may be moved at the stage; else the refusal's key.
std::expected<void, std::string_view> tooth_move_at(const qv_case::CaseState& state, uint8_t fdi, uint32_t stage);

std::optional<qv_json::Value> target_params(const qv_case::CaseState& state, const Component& c, uint32_t stage);
std::optional<qv_json::Value> transform_params(const qv_case::CaseState& state, const Component& c, uint32_t stage,
                                               const qv_viewport::GizmoDelta& delta);

// Mean vertex of a 3D tooth, else the centre of the first shown mesh's box,
// placed by its transform.
std::optional<qv_viewport::Vec3> pivot_of(const qv_case::CaseState& state, const Component& c, Meshes shown);

// What the selection adds to the scene this frame.
struct SelectionFrame {
  std::vector<qv_viewport::ViewMesh> meshes;  // the scene's, then the tooth copies
  std::vector<uint64_t> selected_ids, hovered_ids;
  std::optional<std::pair<qv_viewport::Vec3, qv_viewport::GizmoMode>> gizmo;
  bool upload = false;  // the list differs from what the viewport holds
};

// Upkeep and the selection meshes (first half of the view's input step).
// `busy`: a job other than a save runs. The caller closes the region view
// when the selection is no longer a tooth and sends `meshes` when `upload`.
SelectionFrame selection_frame(Selection& sel, const ViewState& view, const qv_case::CaseState& state,
                               bool tool_open, uint32_t stage, bool busy);

}  // namespace qv_workspace::select
