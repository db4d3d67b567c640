/*
 * Describes the tools to a client, turns their JSON arguments into checked values, and wraps
 * outcomes as tool results. `tool_definitions` builds the schemas, but the argument functions
 * check again what they read and report a problem as a message in the error side of their result.
 * `import_command` and `import_params` belong together: one picks the command that imports scans,
 * the other builds its parameters. The result functions produce text, image or error content, with
 * `utf8_lossy` as the last resort for strings that cannot be written as they are.
 */
#include "qv_mcp/tools.hpp"

#include <array>

#include "qv_base/base64.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_mcp {
namespace {

Value prop(std::string_view type, std::string_view description) {
  return Value{{"type", type}, {"description", description}};
}

constexpr std::string_view kImportDescription =
    "Imports STL, OBJ or PLY scans into the case as one undoable step. Arches are converted to millimetres; a bite "
    "scan stays as it is in the file, with a `units_suspect` warning when its size fits another unit. Give exactly "
    "one of `path` (one file) or `paths` (several files). Without a role the import decides: the file name, then a "
    "free arch, marked provisional when it is a guess. A scan with a role or a name hint replaces the one with the "
    "same role; a scan with neither never replaces a confirmed one and fails with `needs_role` when it finds no "
    "place; a case holds at most 2 bite scans. Runs the module's `*.import-scans` command when one is registered (it "
    "can also recognise the arch from the geometry), otherwise `case.import`. The result lists the imported scans "
    "with their `role_source`, the `warnings` (code and message) and the `failed` files; it is an error when nothing "
    "was imported.";

constexpr std::string_view kRenderDescription =
    "Renders the current view of the case as a PNG image (view parameters from execute view.set). An arch whose "
    "teeth were built draws the 3D teeth and gingiva (model teeth) or its scan (model scan); stage poses the 3D teeth "
    "at a treatment stage. Without them: the headless CLI draws the 3D teeth at the initial position, the app what "
    "its viewport shows.";

constexpr std::string_view kRoleDescription =
    "Arch or bite for the file; with `paths`, for every file, whatever its name. So `upper` or `lower` on two or "
    "more files fails with `role_clash` for all of them, and only the first 2 stay with `bite`. `auto` or missing "
    "lets the import decide, file by file.";

// `is_tool` looks here and not at the definitions, so a new tool has to be added in both places.
// The array size must match as well: a spare slot would be an empty name, and an empty string
// would then pass as a tool.
constexpr std::array<std::string_view, 13> kNames = {
    "list_commands", "describe_command", "execute", "batch", "inspect", "open",  "save",
    "new_project",   "import_scan",      "undo",    "redo",  "steps",   "render"};

}  // namespace

Value tool(std::string_view name, std::string_view title, std::string_view description, Value schema) {
  return Value{{"name", name}, {"title", title}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Builds a closed object schema: a name that is not in `properties` is declared invalid.
// `required` is written even when it is empty.
Value obj(Value properties, std::vector<std::string> required) {
  Value req = Value::array();
  for (auto& r : required) req.push_back(std::move(r));
  return Value{{"type", "object"},
               {"properties", std::move(properties)},
               {"required", std::move(req)},
               {"additionalProperties", false}};
}

Value tool_definitions() {
  // An explicit empty object, so that tools without arguments still show `properties` as an
  // object.
  const Value none = Value::object();
  // Only `id` is required; `parse_batch` fills in null for missing `params`.
  Value batch_item = obj(Value{{"id", Value{{"type", "string"}}}, {"params", Value{{"type", "object"}}}}, {"id"});
  Value tools = Value::array();
  tools.push_back(tool("list_commands", "List commands",
                       "Lists every command id with its label and source (session built-in or module).",
                       obj(none, {})));
  tools.push_back(tool("describe_command", "Describe command",
                       "Returns the documentation and the JSON Schema of the parameters of a command.",
                       obj(Value{{"id", prop("string", "Command id.")}}, {"id"})));
  tools.push_back(tool("execute", "Execute command",
                       "Runs a command with JSON parameters and returns its output. Changes to the case are undoable.",
                       obj(Value{{"id", prop("string", "Command id (see list_commands).")},
                                 {"params", prop("object", "Parameters, as described by describe_command.")}},
                           {"id"})));
  // The number in the text is written by hand, while `maxItems` and `parse_batch` use kMaxBatch. A
  // change of the constant has to be carried over to the text.
  tools.push_back(tool("batch", "Execute commands",
                       "Runs several commands in order (at most 256 per call) and returns their outputs. Stops at the "
                       "first failure; the commands before it stay applied.",
                       obj(Value{{"commands", Value{{"type", "array"},
                                                    {"maxItems", kMaxBatch},
                                                    {"items", std::move(batch_item)}}}},
                           {"commands"})));
  tools.push_back(tool("inspect", "Inspect case",
                       "JSON summary of the project and the case: scans, meshes with vertex/face counts, module state, "
                       "steps, undo depth, view. Pass a path (`scans.0`, `modules.aligners`, or a JSON pointer) for one "
                       "part in full.",
                       obj(Value{{"path", prop("string", "Dotted path or JSON pointer; whole summary when missing.")}},
                           {})));
  tools.push_back(tool("open", "Open project", "Opens a .qvprj project file. Damaged or newer files open read-only.",
                       obj(Value{{"path", prop("string", "Path of the .qvprj file.")}}, {"path"})));
  tools.push_back(tool(
      "save", "Save project", "Saves the project as .qvprj, to path or to the open file.",
      obj(Value{{"path", prop("string", "Target path (.qvprj is appended when missing); the open file when missing.")}},
          {})));
  tools.push_back(tool("new_project", "New project", "Starts a new empty project. Unsaved changes are dropped.",
                       obj(Value{{"patient_code", prop("string", "Pseudonymised patient code.")}}, {})));
  // Nothing is marked as required, since the schema does not express that exactly one of `path`
  // and `paths` is needed; `import_params` enforces that, and the limit on the number of files.
  tools.push_back(tool(
      "import_scan", "Import scans", kImportDescription,
      obj(Value{{"path", prop("string", "Path of one mesh file. Give this or `paths`.")},
                {"paths", Value{{"type", "array"},
                                {"items", Value{{"type", "string"}}},
                                {"minItems", 1},
                                {"description", "Paths of several mesh files. Give this or `path`."}}},
                {"role", Value{{"type", "string"},
                               {"enum", {"auto", "upper", "lower", "bite"}},
                               {"description", kRoleDescription}}}},
          {})));
  tools.push_back(tool("undo", "Undo", "Reverts the last change to the case.", obj(none, {})));
  tools.push_back(tool("redo", "Redo", "Re-applies the last undone change.", obj(none, {})));
  tools.push_back(tool("steps", "Processing steps",
                       "Lists the processing steps and their state; with rewind, goes back to the state right before "
                       "that step.",
                       obj(Value{{"rewind", prop("string", "Step id to go back to.")}}, {})));
  tools.push_back(tool(
      "render", "Render view", kRenderDescription,
      obj(Value{{"width", Value{{"type", "integer"}, {"minimum", 1}}},
                {"height", Value{{"type", "integer"}, {"minimum", 1}}},
                {"preset", Value{{"type", "string"}, {"enum", {"front", "back", "left", "right", "top", "bottom", "iso"}}}},
                {"model", Value{{"type", "string"},
                                {"enum", {"scan", "teeth"}},
                                {"description",
                                 "Scan or the built 3D teeth and gingiva. Default: teeth headless, what the viewport "
                                 "shows in the app."}}},
                {"stage", Value{{"type", "integer"},
                                {"minimum", 0},
                                {"description",
                                 "Treatment stage that poses the 3D teeth (0: initial position). Default: none "
                                 "headless, the stage shown in the app. The scans stay at rest."}}}},
          {})));
  return tools;
}

bool is_tool(std::string_view name) {
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

// A missing key, a value of another type and `args` that is no object all give the same message.
// An empty string is accepted.
ArgResult str_arg(const Value& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected("missing string argument `" + std::string(key) + "`");
}

// Keeps "not given" apart from "given wrongly": a missing or null value yields no string, while a
// number such as 5 is an error.
OptArgResult opt_str_arg(const Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
  return std::unexpected("argument `" + std::string(key) + "` must be a string");
}

// Checks the whole list before it returns any step, so one bad entry, say the third, rejects the
// batch with "commands[2]: missing `id`" and no part of it is handed on. An empty array is valid
// and yields no steps.
std::expected<std::vector<BatchStep>, std::string> parse_batch(const Value& args) {
  const Value* commands = nullptr;
  if (args.is_object()) {
    auto it = args.find("commands");
    if (it != args.end() && it->is_array()) commands = &*it;
  }
  if (!commands) return std::unexpected(std::string("missing array argument `commands`"));
  // Checked before the reserve and the copies, so their size stays bounded.
  if (commands->size() > kMaxBatch)
    return std::unexpected("argument `commands` holds " + std::to_string(commands->size()) + " commands, at most " +
                           std::to_string(kMaxBatch) + " per batch");
  std::vector<BatchStep> steps;
  steps.reserve(commands->size());
  for (size_t i = 0; i < commands->size(); ++i) {
    const Value& e = (*commands)[i];
    const Value* id = nullptr;
    if (e.is_object()) {
      auto it = e.find("id");
      if (it != e.end() && it->is_string()) id = &*it;
    }
    if (!id) return std::unexpected("commands[" + std::to_string(i) + "]: missing `id`");
    // `e` is known to be an object here, because an id was found in it. The type of `params` is
    // not checked at this point.
    auto p = e.find("params");
    steps.emplace_back(id->get<std::string>(), p == e.end() ? Value(nullptr) : *p);
  }
  return steps;
}

// Translates tool arguments into command parameters. A `path` of "a.stl" stays {"path": "a.stl"},
// while `paths` of "a.stl" and "b.stl" become {"files": [{"path": "a.stl"}, {"path": "b.stl"}]}. A
// role is added to either form.
std::expected<Value, std::string> import_params(const Value& args) {
  auto path = opt_str_arg(args, "path");
  if (!path) return std::unexpected(path.error());
  const std::string not_strings = "argument `paths` must be an array of strings";
  // Optional, so that a missing list differs from an empty one, which is refused below.
  std::optional<std::vector<std::string>> paths;
  if (args.is_object()) {
    auto it = args.find("paths");
    if (it != args.end() && !it->is_null()) {
      if (!it->is_array()) return std::unexpected(not_strings);
      if (it->size() > kMaxImportFiles)
        return std::unexpected("argument `paths` holds " + std::to_string(it->size()) + " files, at most " +
                               std::to_string(kMaxImportFiles) + " per call");
      paths.emplace();
      for (const auto& p : *it) {
        if (!p.is_string()) return std::unexpected(not_strings);
        paths->push_back(p.get<std::string>());
      }
    }
  }
  // The two flags are equal when both or neither were given, and both cases are errors. An empty
  // `paths` alone gets past that comparison and is caught by the second test.
  if (path.value().has_value() == paths.has_value() || (paths && paths->empty()))
    return std::unexpected(std::string("give exactly one of `path` (one file) or `paths` (a non-empty list of files)"));
  Value params = Value::object();
  if (*path) {
    params["path"] = **path;
  } else {
    // The number of paths does not matter: a list with one entry also uses the `files` form.
    Value files = Value::array();
    for (auto& p : *paths) files.push_back(Value{{"path", std::move(p)}});
    params["files"] = std::move(files);
  }
  // Only the type is checked; the word itself, "auto" included, is passed on unchanged.
  auto role = opt_str_arg(args, "role");
  if (!role) return std::unexpected(role.error());
  if (*role) params["role"] = **role;
  return params;
}

// Takes the first listed command that counts as a scan import. A failed list, or one without a
// match, falls back to the built-in id, so the caller always gets a command to run.
std::string import_command(const HostResult<Value>& list) {
  if (list && list->is_array()) {
    for (const auto& row : *list) {
      const Value* id = nullptr;
      // A row may be a bare id or an object with an `id`; rows of another shape are skipped.
      if (row.is_string()) {
        id = &row;
      } else if (row.is_object()) {
        auto it = row.find("id");
        if (it != row.end() && it->is_string()) id = &*it;
      }
      if (id && qv_module_api::is_import_scans_command(id->get_ref<const std::string&>())) return id->get<std::string>();
    }
  }
  return "case.import";
}

// Rebuilds the value with each string converted, at every depth; numbers, booleans and null are
// returned unchanged.
Value utf8_lossy(const Value& v) {
  if (v.is_string()) return qv_json::utf8_lossy(v.get_ref<const std::string&>());
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(utf8_lossy(e));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    // Keys are converted too. If two of them come out the same, the later entry replaces the
    // earlier one.
    for (const auto& [k, e] : v.items()) out[qv_json::utf8_lossy(k)] = utf8_lossy(e);
    return out;
  }
  return v;
}

// Tries indented text, then compact text, and only then alters strings, so exact content is
// preferred over a readable layout or a repaired copy.
std::string pretty(const Value& v) {
  if (auto t = qv_json::to_text(v, qv_json::Style::Pretty)) return std::move(*t);
  if (auto t = qv_json::to_text(v, qv_json::Style::Compact)) return std::move(*t);
  return qv_json::dump(utf8_lossy(v));
}

// The text is there for every value. `structuredContent` has to be an object in the protocol, so
// arrays and plain values travel as text only.
Value text_result(const Value& v) {
  Value item = Value{{"type", "text"}, {"text", pretty(v)}};
  Value out = Value{{"content", Value::array({std::move(item)})}};
  // Stored as it is, even if `pretty` had to convert strings; `reply_text` deals with those when
  // the whole reply is written.
  if (v.is_object()) out["structuredContent"] = v;
  return out;
}

// A failed tool is reported inside a normal result, so the model behind the client can read the
// message; `error_value` is for errors of the protocol itself.
Value error_result(std::string_view message) {
  Value item = Value{{"type", "text"}, {"text", message}};
  return Value{{"content", Value::array({std::move(item)})}, {"isError", true}};
}

Value image_result(std::span<const uint8_t> png) {
  Value item = Value{{"type", "image"}, {"data", base64_encode(png)}, {"mimeType", "image/png"}};
  return Value{{"content", Value::array({std::move(item)})}};
}

std::string base64_encode(std::span<const uint8_t> bytes) { return qv_base::base64_encode(bytes); }

// A strict decoder: standard alphabet, padding required, no white space. Each group of four
// characters gives 24 bits, so "TWFu" has the values 19, 22, 5, 46, which make 0x4D616E, the bytes
// of "Man". Empty text gives an empty result.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::unexpected(std::string("the length is not a multiple of 4"));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only at the end of the last group: "TQ==" has 2. An `=` anywhere else is not
    // subtracted, so it reaches `sextet` and is refused as an invalid character.
    const size_t pad = last ? (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=') : 0;
    uint32_t n = 0;
    for (size_t j = 0; j < 4 - pad; ++j) {
      const int v = sextet(text[i + j]);
      if (v < 0) return std::unexpected("invalid character at offset " + std::to_string(i + j));
      // The shifts are 18, 12, 6 and 0, which puts the first character in the top bits; padded
      // places stay zero.
      n |= uint32_t(v) << (18 - 6 * j);
    }
    // Bits beyond the last whole byte must be zero, so that two texts cannot decode to the same
    // bytes. "TQ==" gives 0x4D0000 and passes as "M"; "TR==" gives 0x4D1000 and is refused at
    // offset 1, its last real character.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0))
      return std::unexpected("trailing bits at offset " + std::to_string(i + 3 - pad));
    // The casts keep the low 8 bits of each shift. Every padding character means one byte less:
    // three without padding, two with one, one with two.
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace qv_mcp
