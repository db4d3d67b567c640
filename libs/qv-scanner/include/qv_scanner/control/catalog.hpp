#pragma once
// The catalogue of the scan and turntable commands and the reading of their
// parameters. Hosts list the commands from `command_infos`, route names with
// `is_scan_command`, and publish each command's parameter schema.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_json/strict.hpp"
#include "qv_scanner/editor/cloud_ops.hpp"
#include "qv_scanner/editor/mesh_op.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::control {

struct ScanCommandInfo {
  std::string_view name;
  std::string_view title_key;
  std::string_view doc_key;  // title_key + "-doc"
  qv_json::Value (*schema)();
};

// The 30 commands in catalogue order; built anew at each call.
std::vector<ScanCommandInfo> command_infos();

bool is_scan_command(std::string_view name);
bool is_turntable_command(std::string_view name);

// Parameters of the commands that take none: null, {} or [].
struct NoParams {
  bool operator==(const NoParams&) const = default;
};
inline auto json_record(qv_json::Tag<NoParams>) { return qv_json::record<NoParams>("NoParams"); }

enum class ImportRole { Upper, Lower, Bite };
constexpr auto json_enum(qv_json::Tag<ImportRole>) {
  return qv_json::enumeration<ImportRole>(
      "ImportRole", {{ImportRole::Upper, "upper"}, {ImportRole::Lower, "lower"}, {ImportRole::Bite, "bite"}});
}

struct ImportParams {
  std::optional<ImportRole> role;
  bool operator==(const ImportParams&) const = default;
};
inline auto json_record(qv_json::Tag<ImportParams>) {
  return qv_json::record<ImportParams>("ImportParams", qv_json::field_or_empty("role", &ImportParams::role));
}

// Reads a parameter record: null asks for every default, an object is read
// by member name, an array by position. Unknown and repeated members are
// refused; a refusal is invalid-params with the reader's message.
template <class T>
ScanResult<T> parse(const qv_json::Value& params) {
  const qv_json::Value v = params.is_null() ? qv_json::Value::object() : params;
  auto r = qv_json::read_strict<T>(v);
  if (!r) return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams, r.error().message()));
  return std::move(*r);
}

// The JSON Schema (draft 2020-12) of a parameter record.
template <class T>
qv_json::Value schema_of();
template <>
qv_json::Value schema_of<NoParams>();
template <>
qv_json::Value schema_of<ImportParams>();

}  // namespace qv_scanner::control

namespace qv_scanner::control {

struct MeshBuildParams {
  float resolution_mm = 0.0f;
  bool operator==(const MeshBuildParams&) const = default;
};
inline auto json_record(qv_json::Tag<MeshBuildParams>) {
  return qv_json::record<MeshBuildParams>("MeshBuildParams",
                                          qv_json::field("resolution_mm", &MeshBuildParams::resolution_mm));
}
template <>
qv_json::Value schema_of<MeshBuildParams>();

struct CloudParams {
  editor::CloudOp op;
  bool operator==(const CloudParams&) const = default;
};
inline auto json_record(qv_json::Tag<CloudParams>) {
  return qv_json::record<CloudParams>("CloudParams", qv_json::field("op", &CloudParams::op));
}
template <>
qv_json::Value schema_of<CloudParams>();

struct MeshParams {
  editor::MeshOp op;
  bool operator==(const MeshParams&) const = default;
};
inline auto json_record(qv_json::Tag<MeshParams>) {
  return qv_json::record<MeshParams>("MeshParams", qv_json::field("op", &MeshParams::op));
}
template <>
qv_json::Value schema_of<MeshParams>();

// Absent or null members: 0.1 mm and refined poses.
struct ReconstructCmdParams {
  std::optional<float> resolution_mm;
  std::optional<bool> refine;
  bool operator==(const ReconstructCmdParams&) const = default;
};
inline auto json_record(qv_json::Tag<ReconstructCmdParams>) {
  using P = ReconstructCmdParams;
  return qv_json::record<P>("ReconstructCmdParams", qv_json::field_or_empty("resolution_mm", &P::resolution_mm),
                            qv_json::field_or_empty("refine", &P::refine));
}
template <>
qv_json::Value schema_of<ReconstructCmdParams>();

}  // namespace qv_scanner::control
