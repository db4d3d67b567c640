#include "qv_mcp/server.hpp"

#include "qv_base/text.hpp"

namespace qv_mcp {
namespace {

constexpr std::string_view kInstructions =
    "Quorvex is a digital dentistry application (clear aligner planning). Every action is a command with an id and "
    "JSON parameters: list_commands shows the ids, describe_command gives the parameter schema and the docs, execute "
    "runs one (batch runs several in order). Typical flow: new_project or open (.qvprj) -> import_scan (STL/OBJ/PLY, "
    "one path or several paths, role auto/upper/lower/bite) -> execute module commands (aligners.*) -> inspect to "
    "read the case back (scans, meshes, module state, steps; pass a path such as `scans.0` or `modules.aligners` for "
    "details) -> save. Changes to the case are undoable (undo, redo). Coordinates are millimetres.";

// JSON white space plus the vertical tab and form feed of a hand-typed
// line: the framing trims what JSON itself would skip.
using qv_base::trim_ascii;

}  // namespace

Value error_value(Value id, const RpcError& e) {
  return Value{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", Value{{"code", e.code}, {"message", e.message}}}};
}

std::string error_response(Value id, const RpcError& e) { return detail::reply_text(error_value(std::move(id), e)); }

Value success_value(Value id, Value result) {
  return Value{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

Value server_description() {
  return Value{{"protocolVersion", kProtocolVersion},
               {"capabilities", Value{{"tools", Value{{"listChanged", false}}}}},
               {"serverInfo", Value{{"name", "quorvex"}, {"title", "Quorvex"}, {"version", kServerVersion}}},
               {"instructions", kInstructions}};
}

namespace detail {

Classified classify(std::string_view raw) {
  Classified out;
  const std::string_view line = trim_ascii(raw);
  if (line.empty()) return out;
  auto parsed = qv_json::parse(line);
  if (!parsed) {
    out.reply = error_value(nullptr, {kParseError, "parse error: " + parsed.error().message()});
    return out;
  }
  Value& v = *parsed;
  if (!v.is_object()) {
    out.reply = error_value(nullptr, {kInvalidRequest, "expected a JSON-RPC request object (batches are not supported)"});
    return out;
  }
  auto id = v.find("id");
  auto method = v.find("method");
  auto jsonrpc = v.find("jsonrpc");
  const bool has_id = id != v.end();
  const bool method_ok = method != v.end() && method->is_string();
  const bool id_ok = !has_id || id->is_null() || id->is_number() || id->is_string();
  const bool version_ok = jsonrpc != v.end() && jsonrpc->is_string() && jsonrpc->get_ref<const std::string&>() == "2.0";
  if (!(version_ok && method_ok && id_ok)) {
    if (!method_ok && (v.contains("result") || v.contains("error"))) return out;
    out.reply = error_value(has_id ? *id : Value(nullptr), {kInvalidRequest, "invalid JSON-RPC 2.0 request"});
    return out;
  }
  if (!has_id) return out;
  auto params = v.find("params");
  out.request = Request{*id, method->get<std::string>(), params == v.end() ? Value(nullptr) : std::move(*params)};
  return out;
}

std::expected<std::pair<std::string, Value>, RpcError> tool_call(const Value& params) {
  const Value* name = nullptr;
  if (params.is_object()) {
    auto it = params.find("name");
    if (it != params.end() && it->is_string()) name = &*it;
  }
  if (!name) return std::unexpected(RpcError{kInvalidParams, "missing tool name"});
  Value args = Value::object();
  auto it = params.find("arguments");
  if (it != params.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(RpcError{kInvalidParams, "arguments must be an object"});
    args = *it;
  }
  return std::pair<std::string, Value>(name->get<std::string>(), std::move(args));
}

std::string reply_text(const Value& reply) {
  if (auto t = qv_json::to_text(reply)) return std::move(*t);
  return qv_json::dump(utf8_lossy(reply));
}

LineRead read_line(std::istream& in, std::string& line, size_t max) {
  line.clear();
  std::istream::sentry ok(in, true);
  if (!ok) return LineRead::kEnd;
  auto* buf = in.rdbuf();
  bool any = false;
  bool too_long = false;
  while (true) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() >= max) {
      too_long = true;
      std::string().swap(line);
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!any) {
    in.setstate(std::ios::failbit);
    return LineRead::kEnd;
  }
  return too_long ? LineRead::kTooLong : LineRead::kLine;
}

}  // namespace detail
}  // namespace qv_mcp
