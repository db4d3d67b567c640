#pragma once
// The selection inspector's numbers: a pose read as position and X-Y-Z
// Euler angles about a pivot, the readout source of a component, and the
// transform parameters its edits send (absolute moves from where the
// component started, so a repeated edit never adds up).
#include <array>
#include <cstdint>
#include <optional>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_viewport/gizmo/drag.hpp"
#include "qv_workspace/view/select.hpp"

namespace qv_workspace::select {

using D3 = std::array<double, 3>;
struct Readout {
  D3 position{};  // mm
  D3 rotation{};  // degrees, intrinsic X-Y-Z: Rx(a)·Ry(b)·Rz(c)
};
Readout readout(const qv_case::Pose& pose, const D3& pivot);
qv_case::Pose from_readout(const D3& pivot, const D3& position, const D3& rotation);
qv_json::Value pose_json(const qv_case::Pose& pose);

}  // namespace qv_workspace::select

namespace qv_workspace::inspector {

using select::D3;

// A world-space move P of the component and its centre before the move.
struct Source {
  qv_case::Pose move;
  D3 pivot{};
};
std::optional<Source> readout_source(const qv_case::CaseState& state, const Component& c, uint32_t stage);
// The size factor of a tooth with a crown.
std::optional<double> size_of(const qv_case::CaseState& state, const Component& c);

enum class Row : uint8_t { Position = 0, Rotation = 1, Size = 2 };
struct Edit {
  Row row = Row::Position;
  uint8_t axis = 0;
  double value = 0;
  bool operator==(const Edit&) const = default;
};

// The new world pose with one readout value replaced.
qv_case::Pose edited_pose(const Source& s, const Edit& e);
// The live preview of an edit in progress: P'·P⁻¹ as a gizmo delta; none
// when the value equals the readout (within 1e-9).
std::optional<qv_viewport::GizmoDelta> preview(const Source& s, const Edit& e);
// A size edit's preview about the component's pivot, when it has one.
std::optional<qv_viewport::GizmoDelta> size_preview(double size, double value,
                                                    std::optional<qv_viewport::Vec3> pivot);
// The body of a committed edit: {"absolute": true, "move": F⁻¹·P'·F} or
// {"absolute": true, "scale": v}; none when nothing changed.
std::optional<qv_json::Value> commit(const qv_case::CaseState& state, const std::optional<Source>& s,
                                     std::optional<double> size, const Edit& e);
qv_json::Value reset_body(const Component& c, bool has_source);
// The body merged into the component's target keys: the transform
// command's whole parameter object.
std::optional<qv_json::Value> transform_params(const qv_case::CaseState& state, const Component& c, uint32_t stage,
                                               const qv_json::Value& body);

}  // namespace qv_workspace::inspector
