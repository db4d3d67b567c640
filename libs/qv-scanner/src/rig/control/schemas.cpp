// The parameter schemas of the turntable commands and of `scan.auto`.
#include <cstdint>

#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/control/schema.hpp"

namespace qv_scanner::control {

using qv_json::Value;

namespace {

// {"type": [type, "null"], "default": null, "description": ...}; numbers are f32.
Value nullable(std::string_view type, std::string_view d) {
  // An optional parameter accepts null as well as its own type. The null default means that the
  // code reading the parameter picks the real value, which the schema gives only in the
  // description.
  Value p = schema::typed(type, d);
  p["type"] = Value::array({std::string(type), "null"});
  p["default"] = nullptr;
  if (type == "number") p["format"] = "float";
  if (type == "integer") {
    // These are the limits of the 32-bit type, not of the parameter. Narrower ranges, such as 3 to
    // 36 for the calibration steps, stand in the descriptions.
    p["format"] = "uint32";
    p["minimum"] = 0;
    p["maximum"] = UINT32_MAX;
  }
  return p;
}

// The reference resolves only if the root schema carries the matching definition, so a schema that
// uses this must also pass axis_defs() to schema::root.
Value axis_ref() {
  Value a = Value::object();
  a["$ref"] = "#/$defs/" + std::string(qv_turntable::kAxisKindSchemaName);
  a["description"] = "`rotate` or `tilt`.";
  return a;
}

// The key is built from the same constant as the reference in axis_ref(), which keeps the two in
// step.
Value axis_defs() {
  Value d = Value::object();
  d[std::string(qv_turntable::kAxisKindSchemaName)] = qv_turntable::axis_kind_schema();
  return d;
}

// Describes a single allowed string; several of these under oneOf form an enumeration in which
// each value has its own description.
Value constant(std::string_view name, std::string_view d) {
  Value c = schema::typed("string", d);
  c["const"] = std::string(name);
  return c;
}

}  // namespace

// The range and the default are repeated from turntable_devices, which enforces 0 to 30 and falls
// back to 3 seconds, so a change to one must be made in both. Nothing is listed as required, and
// no definitions are passed because no property refers to one.
template <>
Value schema_of<rig::control::DevicesParams>() {
  Value s = schema::object("Parameters of `turntable.devices`.");
  Value& p = s["properties"] = Value::object();
  p["timeout_s"] = nullable("number",
                            "Bluetooth discovery time in seconds, 0 to 30 (default 3); 0 lists\nthe simulated table only.");
  // The bounds are added to the property that nullable() built. In JSON Schema they apply to
  // numbers only, so null stays valid.
  p["timeout_s"]["minimum"] = 0;
  p["timeout_s"]["maximum"] = 30;
  return schema::root(std::move(s), "DevicesParams", Value::object());
}

// The options of the simulated table are a nested object, built first and then moved into the
// definitions. The key there must equal the name given to nullable_ref, or the reference would
// point at nothing. No property is required, so an empty object asks for the default table.
template <>
Value schema_of<rig::control::ConnectParams>() {
  Value opts = schema::object("Options of the simulated table (`turntable.connect` with `backend:\n\"sim\"`).");
  opts["properties"] = Value::object();
  opts["properties"]["fast"] = nullable(
      "boolean", "Complete motions at once when no simulated scanner paces them\n(default false: real time).");
  Value s = schema::object("Parameters of `turntable.connect`.");
  Value& p = s["properties"] = Value::object();
  p["backend"] = nullable("string",
                          "Backend id (`revopoint-ble`, `sim`). Default: the first table found\nover Bluetooth, else `sim`.");
  p["device"] = nullable("string", "Device id as listed by `turntable.devices` (a Bluetooth address).");
  p["options"] = schema::nullable_ref("SimTableParams", "Options of the simulated table; only with the `sim` backend.");
  Value defs = Value::object();
  defs["SimTableParams"] = std::move(opts);
  return schema::root(std::move(s), "ConnectParams", std::move(defs));
}

// Only the axis is in the required list. That exactly one of the two angles is given is stated in
// the description and not as a schema rule, which is why both are nullable.
template <>
Value schema_of<rig::control::MoveParams>() {
  Value s = schema::object("Parameters of `turntable.move`: exactly one of `by_deg` and `to_deg`.");
  Value& p = s["properties"] = Value::object();
  p["axis"] = axis_ref();
  p["by_deg"] = nullable("number", "Relative move in degrees (signed).");
  p["to_deg"] = nullable("number", "Absolute target in degrees.");
  s["required"] = Value::array({"axis"});
  return schema::root(std::move(s), "MoveParams", axis_defs());
}

// Both properties are required. The speed therefore uses schema::typed, which is given the plain
// number type without null, and its float format is added by hand because only nullable() does
// that by itself.
template <>
Value schema_of<rig::control::SpeedParams>() {
  Value s = schema::object("Parameters of `turntable.speed`.");
  Value& p = s["properties"] = Value::object();
  p["axis"] = axis_ref();
  p["deg_per_s"] = schema::typed("number", "Speed in degrees per second (the table clamps it to its range).");
  p["deg_per_s"]["format"] = "float";
  s["required"] = Value::array({"axis", "deg_per_s"});
  return schema::root(std::move(s), "SpeedParams", axis_defs());
}

// The limits are in the descriptions, including the one that couples two parameters: the defaults
// give 24 times 15 = 360 degrees, inside 180 to 1080, while 36 steps of 120 degrees would give
// 4320 and fall outside although each value is in its own range.
template <>
Value schema_of<rig::control::CalibrateParams>() {
  Value s = schema::object("Parameters of `turntable.calibrate`.");
  Value& p = s["properties"] = Value::object();
  p["steps"] = nullable("integer", "Rotation steps, 3 to 36 (default 24).");
  p["step_deg"] = nullable("number", "Degrees per step, 5 to 120 (default 15); steps times step_deg must\nbe 180 to 1080.");
  p["frames_per_stop"] = nullable("integer", "Frames averaged (per-pixel median) at each stop, 1 to 10 (default 3).");
  p["settle_s"] = nullable("number",
                           "Wait after each move in seconds, 0 to 30 (default 0.5; at least the\nscanner latency plus 0.4 s).");
  return schema::root(std::move(s), "CalibrateParams", Value::object());
}

// The defaults in these texts are applied elsewhere, so they must follow the code that runs the
// scan. For example, the 30 degrees per second between stops and the range of 4 to 30 for
// continuous turning are the values in auto_stops and auto_continuous.
template <>
Value schema_of<rig::jobs::AutoParams>() {
  Value s = schema::object("Parameters of `scan.auto`.");
  Value& p = s["properties"] = Value::object();
  p["tilts_deg"] = nullable("array",
                            "Tilts of the passes in degrees (default [-20, -10, 0, 10, 20] with a\ntilt axis, [0] "
                            "without): one rotation per tilt. Within ±20 an object\nonly resting on the platter stays put "
                            "(at ±30 a test arch slid).");
  // The nullable helper describes only the array itself, so the element type is added here. The
  // elements are plain floats, and null is allowed for the whole list but not inside it.
  p["tilts_deg"]["items"] = Value::object();
  p["tilts_deg"]["items"]["type"] = "number";
  p["tilts_deg"]["items"]["format"] = "float";
  p["rotation_deg"] = nullable("number", "Rotation of each pass in degrees (default 360).");
  p["mode"] = schema::nullable_ref("AutoModeParam",
                                   "`stop-and-capture` (default with a calibration) or `continuous`\n(default without).");
  // The default is set by hand because this property comes from nullable_ref and not from the
  // local nullable(), which would have added it.
  p["mode"]["default"] = nullptr;
  p["step_deg"] = nullable("number", "Stop-and-capture: degrees between stops, 2 to 45 (default 7.5).");
  p["frames_per_stop"] =
      nullable("integer", "Stop-and-capture: frames averaged (per-pixel median) at each stop,\n1 to 10 (default 3).");
  p["deg_per_s"] = nullable("number",
                            "Rotation speed in degrees per second (default: 30 between stops;\ncontinuous, about 2 "
                            "degrees per frame at the scanner's frame rate,\n4 to 30).");
  p["settle_s"] = nullable("number",
                           "Wait after each move in seconds (default 0.5; at least the scanner\nlatency plus 0.4 s).");
  p["allow_uncalibrated"] = nullable("boolean",
                                     "Run without a turntable calibration (default false): no region of\ninterest and "
                                     "no motion prior, so only continuous and only for setups\nwhere the background is "
                                     "beyond the depth range.");
  p["finish"] = nullable("boolean",
                         "Stop-and-capture: at the end, stop the acquisition, rebuild the mesh\nfrom the stops and "
                         "finish it (clean, close the holes, optimise), so\nthe scan editor holds the finished mesh "
                         "(default true). `false`\nleaves the acquisition paused, without a mesh. Continuous scans "
                         "keep\nno stops and are never finished.");
  p["resolution_mm"] = nullable("number",
                                "Mesh resolution of the finish (voxel of the fine reconstruction),\n0.05 to 1 mm "
                                "(default 0.1).");
  p["refine"] = nullable("boolean",
                         "Refine the poses of the stops before the fine fusion and leave out\nthe views that disagree "
                         "with the others (an object that moved on the\nplatter), so they never make double walls: the "
                         "reconstruction then\nreports `rejected_stops`, `rejected_passes` and the "
                         "warning\n`scan-views-rejected` (default true).");
  Value mode = Value::object();
  mode["description"] = "How `scan.auto` turns the table.";
  // These strings are the accepted spellings of the mode, and the property text above repeats
  // them. As the constants differ, no value can match both branches of oneOf.
  mode["oneOf"] = Value::array({constant("stop-and-capture", "Stop every `step_deg`, capture, register from the turntable pose."),
                                constant("continuous", "Turn without stopping, tracking every frame.")});
  Value defs = Value::object();
  // The key must stay equal to the name used in the reference of the mode property.
  defs["AutoModeParam"] = std::move(mode);
  return schema::root(std::move(s), "AutoParams", std::move(defs));
}

}  // namespace qv_scanner::control
