#pragma once
// The point-cloud edits of a stopped scan. A `CloudOp` travels as a JSON
// object tagged by its member "op" (or an array: the tag, then the fields in
// order); members that name no field of the variant are ignored.
#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_scanner/editor/editor.hpp"

namespace qv_scanner::editor {

using V3 = std::array<float, 3>;

namespace cloud_op {
struct Downsample { float voxel_mm; bool operator==(const Downsample&) const = default; };
struct RemoveStatistical { uint64_t k; float std_ratio; bool operator==(const RemoveStatistical&) const = default; };
struct RemoveRadius { float radius_mm; uint64_t min_neighbors; bool operator==(const RemoveRadius&) const = default; };
struct Isolate { float radius_mm; bool operator==(const Isolate&) const = default; };
struct Smooth { uint64_t k; uint32_t iterations; float strength; bool operator==(const Smooth&) const = default; };
struct DeleteAabb { V3 min; V3 max; bool operator==(const DeleteAabb&) const = default; };
struct DeleteSphere { V3 center; float radius_mm; bool operator==(const DeleteSphere&) const = default; };
struct DeletePlane { V3 point; V3 normal; bool operator==(const DeletePlane&) const = default; };
struct DeleteIndices { std::vector<uint32_t> indices; bool operator==(const DeleteIndices&) const = default; };
struct EstimateNormals { uint64_t k; bool operator==(const EstimateNormals&) const = default; };
}  // namespace cloud_op

using CloudOp = std::variant<cloud_op::Downsample, cloud_op::RemoveStatistical, cloud_op::RemoveRadius,
                             cloud_op::Isolate, cloud_op::Smooth, cloud_op::DeleteAabb, cloud_op::DeleteSphere,
                             cloud_op::DeletePlane, cloud_op::DeleteIndices, cloud_op::EstimateNormals>;

// Checks the edit, runs it and stores the new cloud as one undo step (the
// mesh is dropped): {points, removed}. An empty selection changes nothing.
// `cancel` is asked between the passes of the smoothing.
ScanResult<qv_json::Value> apply_cloud(ScanEditor& editor, const CloudOp& op, const Cancel& cancel);

// The JSON Schema definition of CloudOp (a "oneOf" of the ten variants).
qv_json::Value cloud_op_schema();

}  // namespace qv_scanner::editor

template <>
struct qv_json::Codec<qv_scanner::editor::CloudOp> {
  static void write(Sink& s, const qv_scanner::editor::CloudOp& op);
  static Result<qv_scanner::editor::CloudOp> read(const Value& v);
};
