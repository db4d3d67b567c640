#pragma once
// The JSON view of everything a session holds: project file facts, the case
// record, scans, mesh blobs, module states, registered modules, the step and
// undo histories and the stored view parameters. A dotted path or a JSON
// pointer picks one part, in full; the root view shortens long lists inside
// the module states.
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_session/session.hpp"

namespace qv_session::inspect {

// Lists longer than this become {"$len", "head"} in the root view.
inline constexpr size_t kMaxListLen = 32;
inline constexpr size_t kHeadLen = 8;

// The root view (modules abbreviated) for no path, a blank path or "/";
// otherwise the addressed part, or PathNotFound with the trimmed path.
SessionResult<qv_json::Value> inspect(const Session& session, std::optional<std::string_view> path);
// The whole view, nothing shortened.
qv_json::Value full(const Session& session);
qv_json::Value abbreviate(qv_json::Value v);
// "scans.0.role" -> "/scans/0/role"; empty pieces dropped, "~" and "/" escaped.
std::string pointer(std::string_view dotted);
// The first object with every key of the second put in; when either is not
// an object, the first unchanged.
qv_json::Value merge(qv_json::Value a, qv_json::Value b);
// {"vertices", "faces", "aabb": null or {"min", "max"}}
qv_json::Value mesh_json(const qv_mesh::TriMesh& mesh);

}  // namespace qv_session::inspect
