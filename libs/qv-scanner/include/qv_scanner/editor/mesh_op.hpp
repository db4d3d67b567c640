#pragma once
// The mesh repairs of a stopped scan. A `MeshOp` travels as a JSON object
// tagged by its member "op" (or an array: the tag, then the fields in
// order); members that name no field of the variant are ignored. The
// editor applies it (`ScanEditor::apply_mesh_cancellable`).
#include <cstdint>
#include <variant>

#include "qv_json/json.hpp"

namespace qv_scanner::editor {

namespace mesh_op {
struct FillHoles {
  uint64_t max_edges = 0;
  bool operator==(const FillHoles&) const = default;
};
struct Smooth {
  uint32_t iterations = 0;
  float lambda = 0.0f;
  float mu = 0.0f;
  bool operator==(const Smooth&) const = default;
};
struct RemoveIslands {
  float min_fraction = 0.0f;
  bool operator==(const RemoveIslands&) const = default;
};
struct Decimate {
  float ratio = 0.0f;
  bool operator==(const Decimate&) const = default;
};
struct Finish {
  float min_island_fraction = 1.0f;
  float max_error_mm = 0.015f;
  bool operator==(const Finish&) const = default;
};
}  // namespace mesh_op

using MeshOp = std::variant<mesh_op::FillHoles, mesh_op::Smooth, mesh_op::RemoveIslands, mesh_op::Decimate,
                            mesh_op::Finish>;

// The JSON Schema definition of MeshOp (an object "oneOf" the five variants).
qv_json::Value mesh_op_schema();

}  // namespace qv_scanner::editor

template <>
struct qv_json::Codec<qv_scanner::editor::MeshOp> {
  static void write(Sink& s, const qv_scanner::editor::MeshOp& op);
  static Result<qv_scanner::editor::MeshOp> read(const Value& v);
};
