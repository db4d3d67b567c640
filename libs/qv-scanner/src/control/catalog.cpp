/*
 * Builds the table of scan and turntable commands and the JSON schemas of their parameters. Each
 * table entry pairs a command name and its two text ids with a schema function, named but not
 * called, so a schema is built when that function runs. The schema functions for the scan
 * parameters defined here follow one path: an object skeleton is made, properties are added, and a
 * final step stamps the title, dialect and shared definitions on it. No state is kept between
 * calls.
 */
#include "qv_scanner/control/catalog.hpp"

#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/control/schema.hpp"

namespace qv_scanner::control {

using qv_json::Value;

namespace {

// The dot belongs to each prefix, so a name such as "scanner" or "turntables.move" does not match.
constexpr std::string_view kScanPrefix = "scan.";
constexpr std::string_view kTurntablePrefix = "turntable.";

}  // namespace

// Decides by prefix alone and does not consult the table: "scan.nothing" is accepted here although
// no entry has that name. Turntable commands count as scan commands too.
bool is_scan_command(std::string_view name) {
  return name.starts_with(kScanPrefix) || name.starts_with(kTurntablePrefix);
}

// Holds for a subset of what is_scan_command accepts: "turntable.move" satisfies both,
// "scan.start" only the other. A caller that tells the two families apart has to ask this one.
bool is_turntable_command(std::string_view name) { return name.starts_with(kTurntablePrefix); }

// Returns a fresh table on each call. The two ids follow from the name: "scan.mesh-build" gives
// "scan-cmd-mesh-build" and the same with "-doc" appended, so renaming a command means changing
// all three strings together.
std::vector<ScanCommandInfo> command_infos() {
  using S = Value (*)();
  // Commands without parameters share this one function, so their schemas are identical.
  const S none = schema_of<NoParams>;
  return {
      {"scan.devices", "scan-cmd-devices", "scan-cmd-devices-doc", none},
      {"scan.connect", "scan-cmd-connect", "scan-cmd-connect-doc", schema_of<ConnectParams>},
      {"scan.disconnect", "scan-cmd-disconnect", "scan-cmd-disconnect-doc", none},
      {"scan.start", "scan-cmd-start", "scan-cmd-start-doc", none},
      {"scan.pause", "scan-cmd-pause", "scan-cmd-pause-doc", none},
      {"scan.resume", "scan-cmd-resume", "scan-cmd-resume-doc", none},
      {"scan.stop", "scan-cmd-stop", "scan-cmd-stop-doc", none},
      {"scan.reset", "scan-cmd-reset", "scan-cmd-reset-doc", none},
      {"scan.status", "scan-cmd-status", "scan-cmd-status-doc", none},
      {"scan.settings", "scan-cmd-settings", "scan-cmd-settings-doc", schema_of<SettingsParams>},
      {"scan.cloud", "scan-cmd-cloud", "scan-cmd-cloud-doc", schema_of<CloudParams>},
      {"scan.mesh-build", "scan-cmd-mesh-build", "scan-cmd-mesh-build-doc", schema_of<MeshBuildParams>},
      {"scan.reconstruct", "scan-cmd-reconstruct", "scan-cmd-reconstruct-doc", schema_of<ReconstructCmdParams>},
      {"scan.mesh", "scan-cmd-mesh", "scan-cmd-mesh-doc", schema_of<MeshParams>},
      {"scan.undo", "scan-cmd-undo", "scan-cmd-undo-doc", none},
      {"scan.redo", "scan-cmd-redo", "scan-cmd-redo-doc", none},
      {"scan.export", "scan-cmd-export", "scan-cmd-export-doc", schema_of<ExportParams>},
      {"scan.import", "scan-cmd-import", "scan-cmd-import-doc", schema_of<ImportParams>},
      {"scan.close", "scan-cmd-close", "scan-cmd-close-doc", none},
      {"scan.auto", "scan-cmd-auto", "scan-cmd-auto-doc", schema_of<rig::jobs::AutoParams>},
      {"turntable.devices", "turntable-cmd-devices", "turntable-cmd-devices-doc", schema_of<rig::control::DevicesParams>},
      {"turntable.connect", "turntable-cmd-connect", "turntable-cmd-connect-doc", schema_of<rig::control::ConnectParams>},
      {"turntable.disconnect", "turntable-cmd-disconnect", "turntable-cmd-disconnect-doc", none},
      {"turntable.move", "turntable-cmd-move", "turntable-cmd-move-doc", schema_of<rig::control::MoveParams>},
      {"turntable.speed", "turntable-cmd-speed", "turntable-cmd-speed-doc", schema_of<rig::control::SpeedParams>},
      {"turntable.stop", "turntable-cmd-stop", "turntable-cmd-stop-doc", none},
      {"turntable.home", "turntable-cmd-home", "turntable-cmd-home-doc", none},
      {"turntable.status", "turntable-cmd-status", "turntable-cmd-status-doc", none},
      {"turntable.calibrate", "turntable-cmd-calibrate", "turntable-cmd-calibrate-doc",
       schema_of<rig::control::CalibrateParams>},
      {"turntable.calibration", "turntable-cmd-calibration", "turntable-cmd-calibration-doc", none},
  };
}

namespace schema {

// Refuses unknown keys, so a misspelt parameter fails validation instead of being ignored. Callers
// add "properties" and "required" themselves; until then the schema admits only an empty object.
Value object(std::string_view description) {
  Value s = Value::object();
  s["type"] = "object";
  s["additionalProperties"] = false;
  s["description"] = std::string(description);
  return s;
}

// Last step of every schema built here. A title already present wins over the argument, while the
// dialect is always overwritten. An empty or non-object defs leaves "$defs" out, which is why
// callers without definitions pass an empty object.
Value root(Value s, std::string_view title, Value defs) {
  if (!s.contains("title")) s["title"] = std::string(title);
  s["$schema"] = std::string(kDialect);
  if (defs.is_object() && defs.size() > 0) s["$defs"] = std::move(defs);
  return s;
}

// The name must also be a key of the defs later given to root, or the reference points nowhere:
// "ImportRole" becomes "#/$defs/ImportRole".
Value nullable_ref(std::string_view name, std::string_view description) {
  Value ref = Value::object();
  ref["$ref"] = "#/$defs/" + std::string(name);
  Value null = Value::object();
  null["type"] = "null";
  Value p = Value::object();
  // A reference has no type list to extend with "null", so the null case needs its own
  // alternative.
  p["anyOf"] = Value::array({ref, null});
  p["description"] = std::string(description);
  return p;
}

Value typed(std::string_view type, std::string_view description) {
  Value p = Value::object();
  p["type"] = std::string(type);
  p["description"] = std::string(description);
  return p;
}

}  // namespace schema

template <>
Value schema_of<NoParams>() {
  return schema::root(schema::object("Parameters of the commands without parameters."), "NoParams", Value::object());
}

// The role is not listed as required, so it may be left out or given as null; otherwise it must be
// one of the three enum strings.
template <>
Value schema_of<ImportParams>() {
  Value s = schema::object("Parameters of `scan.import`.");
  s["properties"] = Value::object();
  s["properties"]["role"] = schema::nullable_ref(
      "ImportRole", "Role of the scan in the case: `upper`, `lower` or `bite`. Default: the\nimport decides from the geometry.");
  Value role = Value::object();
  role["type"] = "string";
  role["enum"] = Value::array({"upper", "lower", "bite"});
  role["description"] = "Arch or bite of an imported scan.";
  Value defs = Value::object();
  defs["ImportRole"] = std::move(role);
  return schema::root(std::move(s), "ImportParams", std::move(defs));
}

// The operation must be present. Its shape comes whole from the editor's schema, so operations are
// changed there and not here.
template <>
Value schema_of<CloudParams>() {
  Value s = schema::object("Parameters of `scan.cloud`.");
  s["properties"] = Value::object();
  Value op = Value::object();
  op["$ref"] = "#/$defs/CloudOp";
  op["description"] = "The point-cloud edit (`{\"op\": \"remove-statistical\", \"k\": 16, ...}`).";
  s["properties"]["op"] = std::move(op);
  s["required"] = Value::array({"op"});
  Value defs = Value::object();
  defs["CloudOp"] = editor::cloud_op_schema();
  return schema::root(std::move(s), "CloudParams", std::move(defs));
}

// The range stands only in the description: no minimum or maximum keyword carries it, so 10 still
// matches this schema.
template <>
Value schema_of<MeshBuildParams>() {
  Value s = schema::object("Parameters of `scan.mesh-build`.");
  s["properties"] = Value::object();
  Value r = schema::typed("number",
                          "Mesh resolution (grid cell edge) in millimetres, 0.05 to 5. A scan\nthat kept its stops "
                          "(automatic stop-and-capture) and whose cloud is\nunedited is rebuilt from the stops (0.05 to "
                          "1 mm, see\n`scan.reconstruct`); others are meshed from the cloud.");
  r["format"] = "float";
  s["properties"]["resolution_mm"] = std::move(r);
  s["required"] = Value::array({"resolution_mm"});
  return schema::root(std::move(s), "MeshBuildParams", Value::object());
}

template <>
Value schema_of<MeshParams>() {
  Value s = schema::object("Parameters of `scan.mesh`.");
  s["properties"] = Value::object();
  Value op = Value::object();
  op["$ref"] = "#/$defs/MeshOp";
  op["description"] = "The mesh repair (`{\"op\": \"fill-holes\", \"max_edges\": 60}`, `{\"op\":\n\"finish\"}`).";
  s["properties"]["op"] = std::move(op);
  s["required"] = Value::array({"op"});
  Value defs = Value::object();
  defs["MeshOp"] = editor::mesh_op_schema();
  return schema::root(std::move(s), "MeshParams", std::move(defs));
}

template <>
Value schema_of<ReconstructCmdParams>() {
  // Replaces the single type set by typed with a pair: "number" becomes ["number", "null"] with a
  // null default and the float format, while "boolean" gets no format. The defaults that take
  // effect are told in the description text.
  auto nullable = [](std::string_view type, std::string_view d) {
    Value p = schema::typed(type, d);
    p["type"] = Value::array({std::string(type), "null"});
    p["default"] = nullptr;
    if (type == "number") p["format"] = "float";
    return p;
  };
  Value s = schema::object("Parameters of `scan.reconstruct`.");
  // A reference into s, so both properties must be written before s is moved into root.
  Value& p = s["properties"] = Value::object();
  p["resolution_mm"] = nullable("number",
                                "Mesh resolution (voxel of the fine volume) in millimetres, 0.05 to 1\n(default 0.1).");
  p["refine"] = nullable("boolean", "Refine the poses of the stops before fusing them (default true).");
  return schema::root(std::move(s), "ReconstructCmdParams", Value::object());
}

}  // namespace qv_scanner::control
