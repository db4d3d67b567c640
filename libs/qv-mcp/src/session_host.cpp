/*
 * Adapts the calls of a session to one result form: a JSON value on success, or a `HostError` that
 * keeps only the message of the session's error. Each function forwards to the session and holds
 * no state of its own.
 */
#include "qv_mcp/session_host.hpp"

namespace qv_mcp::session_host {

HostError from(const qv_session::SessionError& e) { return HostError{e.message()}; }

namespace {
// For session results that already hold what the host returns: moves the value out or converts the
// error.
template <class T>
HostResult<T> lift(qv_session::SessionResult<T> r) {
  if (!r) return std::unexpected(from(r.error()));
  return std::move(*r);
}
}  // namespace

HostResult<Value> list(const qv_session::Session& s) { return qv_session::to_json(s.list_commands()); }

HostResult<Value> describe(const qv_session::Session& s, std::string_view id) {
  auto d = s.describe(id);
  if (!d) return std::unexpected(from(d.error()));
  return qv_session::to_json(*d);
}

HostResult<Value> execute(qv_session::Session& s, std::string_view id, Value params) {
  return lift(s.execute(id, std::move(params)));
}

HostResult<Value> batch(qv_session::Session& s, std::vector<BatchStep> steps) {
  auto r = s.batch(std::move(steps));
  // On failure only the error comes back, without any outputs of earlier steps.
  if (!r) return std::unexpected(from(r.error()));
  Value out = Value::array();
  for (auto& v : *r) out.push_back(std::move(v));
  return out;
}

HostResult<Value> inspect(const qv_session::Session& s, const std::optional<std::string>& path) {
  if (path) return lift(s.inspect(std::string_view(*path)));
  return lift(s.inspect(std::nullopt));
}

HostResult<Value> open(qv_session::Session& s, const std::string& path) { return lift(s.open(path)); }

HostResult<Value> save(qv_session::Session& s, const std::optional<std::string>& path) {
  if (path) return lift(s.save(std::filesystem::path(*path)));
  return lift(s.save(std::nullopt));
}

// Undo and redo run as ordinary commands by id, so they take the same path as `execute`.
HostResult<Value> undo(qv_session::Session& s) { return lift(s.execute("edit.undo", Value::object())); }
HostResult<Value> redo(qv_session::Session& s) { return lift(s.execute("edit.redo", Value::object())); }

}  // namespace qv_mcp::session_host
