/*
 * Turns a session into one JSON view and picks out the part that a path names. full() gathers the
 * project, case, scans, meshes, modules, steps, undo and view settings; inspect() then converts a
 * dotted path with pointer() and follows it with resolve(). The whole view is built on each call,
 * even for a single value. Long lists in module data are shortened when the whole view is asked
 * for, while a path into the view gets the data in full. The session is read through a const
 * reference and not changed.
 */
#include "qv_session/inspect.hpp"

#include <algorithm>
#include <cmath>

#include "qv_base/text.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_session::inspect {

using qv_json::Value;

namespace {

using qv_base::trim_ascii;

// JSON has no NaN or infinity, so such a coordinate becomes null.
Value coord(float f) { return std::isfinite(f) ? Value(static_cast<double>(f)) : Value(nullptr); }

Value point(const qv_mesh::Vec3f& p) { return Value::array({coord(p[0]), coord(p[1]), coord(p[2])}); }

// An array index token of RFC 6901: "0" or digits without a leading zero.
std::optional<size_t> index_token(std::string_view t, size_t size) {
  // At most 19 digits, because the largest such number, 9999999999999999999, still fits in 64 bits
  // and the sum below cannot overflow there. "0" passes, "07" and an empty token do not.
  if (t.empty() || t.size() > 19 || (t.size() > 1 && t[0] == '0')) return std::nullopt;
  size_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  // An index equal to the size is refused too; there is no token for the place after the end.
  if (n >= size) return std::nullopt;
  return n;
}

// "~1" is "/" and "~0" is "~"; any other "~" escape is malformed.
std::optional<std::string> unescape(std::string_view t) {
  // One pass from left to right, so a decoded character is not decoded again: "~01" gives "~1",
  // not "/".
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '~') {
      out += t[i];
      continue;
    }
    // A "~" at the very end is malformed as well, and the length test keeps the look-ahead inside
    // the token.
    if (i + 1 >= t.size() || (t[i + 1] != '0' && t[i + 1] != '1')) return std::nullopt;
    out += t[i + 1] == '0' ? '~' : '/';
    ++i;
  }
  return out;
}

// Walks one token at a time and returns null when a step fails. The result points into `root` and
// is valid just as long as that value lives unchanged.
const Value* resolve(const Value& root, std::string_view ptr) {
  if (ptr.empty()) return &root;
  if (ptr[0] != '/') return nullptr;
  const Value* at = &root;
  size_t pos = 1;
  while (true) {
    // Without a further slash the token runs to the end of the pointer. "/a/" has two tokens, "a"
    // and an empty one, so it looks for an empty key inside "a".
    const size_t end = std::min(ptr.find('/', pos), ptr.size());
    const auto token = unescape(ptr.substr(pos, end - pos));
    if (!token) return nullptr;
    if (at->is_object()) {
      auto it = at->find(*token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      const auto i = index_token(*token, at->size());
      if (!i) return nullptr;
      at = &(*at)[*i];
    } else {
      // A plain value has nothing below it, but a token is still left.
      return nullptr;
    }
    if (end == ptr.size()) return at;
    pos = end + 1;
  }
}

// Fields that depend on a project file or its manifest are null when there is none. The path is
// made valid UTF-8 first, at the cost of replacing bytes that are not.
Value project_json(const Session& s) {
  Value issues = Value::array();
  for (const auto& i : s.issues()) issues.push_back(i);
  const auto& m = s.manifest();
  return Value{{"path", s.path() ? Value(qv_json::utf8_lossy(s.path()->string())) : Value(nullptr)},
               {"read_only", s.read_only()},
               {"dirty", s.is_dirty()},
               {"project_id", m ? Value(m->project_id.to_string()) : Value(nullptr)},
               {"created", m ? Value(m->created) : Value(nullptr)},
               {"modified", m ? Value(m->modified) : Value(nullptr)},
               {"load_issues", std::move(issues)}};
}

// A world frame that cannot be converted shows as null instead of failing the whole view.
Value case_json(const qv_case::Case& c) {
  Value world = qv_json::to_value(c.world_frame).value_or(Value(nullptr));
  return Value{{"id", c.id.to_string()},
               {"patient_code", c.patient_code},
               {"case_id", c.case_id},
               {"notes", c.notes},
               {"jaws", std::string(qv_case::to_text(c.jaws))},
               {"world_frame", std::move(world)}};
}

// `top` is the index of the current version and must be below the number of versions, or the
// unsigned subtraction wraps. With 5 versions and top 2 there are 2 steps to undo and 2 to redo.
// The undo label is that of the current version, the redo label that of the next one.
Value undo_json(const qv_command::UndoStack& u) {
  const auto& versions = u.versions();
  const size_t top = u.top();
  return Value{{"undo_depth", static_cast<uint64_t>(top)},
               {"redo_depth", static_cast<uint64_t>(versions.size() - top - 1)},
               {"undo_label", top > 0 ? Value(versions[top].label) : Value(nullptr)},
               {"redo_label", top + 1 < versions.size() ? Value(versions[top + 1].label) : Value(nullptr)},
               {"memory_bytes", u.memory_bytes()}};
}

}  // namespace

// A mesh without a bounding box reports null for it.
Value mesh_json(const qv_mesh::TriMesh& mesh) {
  const auto box = mesh.aabb();
  return Value{{"vertices", static_cast<uint64_t>(mesh.vertices.size())},
               {"faces", static_cast<uint64_t>(mesh.faces.size())},
               {"aabb", box ? Value{{"min", point(box->min)}, {"max", point(box->max)}} : Value(nullptr)}};
}

// On equal keys `b` wins. If either value is not an object, `a` comes back unchanged.
Value merge(Value a, Value b) {
  if (!a.is_object() || !b.is_object()) return a;
  for (auto& [k, v] : b.items()) a[k] = std::move(v);
  return a;
}

// Replaces a list longer than kMaxListLen by its full length and its first kHeadLen entries, at
// every depth. kHeadLen must not exceed the length of a list that gets cut, or the loop would read
// past its end.
Value abbreviate(Value v) {
  if (v.is_array()) {
    const size_t n = v.size();
    if (n > kMaxListLen) {
      Value head = Value::array();
      for (size_t i = 0; i < kHeadLen; ++i) head.push_back(abbreviate(std::move(v[i])));
      return Value{{"$len", static_cast<uint64_t>(n)}, {"head", std::move(head)}};
    }
    for (auto& e : v) e = abbreviate(std::move(e));
    return v;
  }
  if (v.is_object())
    for (auto& [k, e] : v.items()) e = abbreviate(std::move(e));
  return v;
}

// Turns "scans.0.role" into "/scans/0/role". Empty pieces are dropped, so "a..b" equals "a.b". "~"
// and "/" inside a piece are escaped: "a/b.c" gives "/a~1b/c". A key that contains a dot cannot be
// named this way and needs a JSON pointer.
std::string pointer(std::string_view dotted) {
  std::string out;
  size_t pos = 0;
  // `pos` may equal the size, which gives one last empty piece; after the final piece it is one
  // past the size and the loop ends.
  while (pos <= dotted.size()) {
    const size_t end = std::min(dotted.find('.', pos), dotted.size());
    const std::string_view piece = dotted.substr(pos, end - pos);
    if (!piece.empty()) {
      out += '/';
      for (char c : piece) {
        if (c == '~')
          out += "~0";
        else if (c == '/')
          out += "~1";
        else
          out += c;
      }
    }
    pos = end + 1;
  }
  return out;
}

Value full(const Session& session) {
  const qv_case::CaseState& state = *session.current();
  // Collected once, to mark below which stored meshes the state still refers to.
  const qv_case::BlobSet referenced = state.referenced_blobs();

  Value scans = Value::array();
  for (const auto& s : state.case_.scans) {
    Value one{{"id", s.id.to_string()},
              {"role", std::string(qv_case::to_text(s.role))},
              {"role_source", std::string(qv_case::to_text(s.role_source))},
              {"source_name", s.source_name},
              {"source_units", std::string(qv_json::text_of(s.source_units))},
              {"mesh", s.mesh.to_hex()}};
    const auto mesh = state.mesh(s.mesh);
    // A scan whose mesh is not in the store stays in the list, marked as missing.
    scans.push_back(merge(std::move(one), mesh ? mesh_json(*mesh) : Value{{"missing", true}}));
  }

  std::vector<std::pair<std::string, Value>> blobs;
  for (const auto& [ref, mesh] : state.blobs.iter()) {
    Value one{{"blob", ref.to_hex()}, {"referenced", referenced.contains(ref)}};
    blobs.emplace_back(ref.to_hex(), merge(std::move(one), mesh_json(*mesh)));
  }
  // Sorted by hex id so that the output does not depend on the iteration order of the store.
  std::sort(blobs.begin(), blobs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value meshes = Value::array();
  for (auto& b : blobs) meshes.push_back(std::move(b.second));

  // Module data comes from the case state, while registered_modules below comes from the registry,
  // so the two lists need not match.
  Value modules = Value::object();
  for (const auto& [id, m] : state.modules) {
    auto j = m.to_json();
    // A module that cannot be written as JSON shows its error under its id, and the others are
    // still listed.
    modules[id] = j ? std::move(*j) : Value{{"error", j.error().message()}};
  }

  Value registered = Value::array();
  for (const auto* m : session.registry().list())
    registered.push_back(Value{{"id", std::string(m->id())},
                               {"version", std::string(m->version())},
                               {"name", qv_i18n::tr(m->name_key())},
                               {"enabled", session.registry().is_enabled(m->id())}});

  Value view = Value::object();
  for (const auto& [k, v] : session.view()) view[k] = v;

  return Value{{"project", project_json(session)},
               {"case", case_json(state.case_)},
               {"scans", std::move(scans)},
               {"meshes", std::move(meshes)},
               {"modules", std::move(modules)},
               {"registered_modules", std::move(registered)},
               {"steps", session.steps_json()},
               {"undo", undo_json(session.undo_stack())},
               {"view", std::move(view)}};
}

SessionResult<Value> inspect(const Session& session, std::optional<std::string_view> path) {
  Value view = full(session);
  const std::string_view p = path ? trim_ascii(*path) : std::string_view();
  // No path, a blank one and "/" all mean the whole view, although a strict JSON pointer "/" would
  // name an empty key.
  if (p.empty() || p == "/") {
    view["modules"] = abbreviate(std::move(view["modules"]));
    return view;
  }
  // A leading slash marks a JSON pointer, which is used as given; anything else is read as a
  // dotted path.
  const std::string ptr = p[0] == '/' ? std::string(p) : pointer(p);
  const Value* at = resolve(view, ptr);
  if (!at) return std::unexpected(SessionError::path_not_found(std::string(p)));
  // Returns a copy, because `at` points into the local view.
  return *at;
}

}  // namespace qv_session::inspect
