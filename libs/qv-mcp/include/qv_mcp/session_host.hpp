#pragma once
// The headless session as a host: a thin mapping of the host operations
// onto the session's, every session error turned into a host error with
// its display text. The session alone has no renderer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mcp/host.hpp"
#include "qv_session/session.hpp"

namespace qv_mcp::session_host {

HostResult<Value> list(const qv_session::Session& s);
HostResult<Value> describe(const qv_session::Session& s, std::string_view id);
HostResult<Value> execute(qv_session::Session& s, std::string_view id, Value params);
HostResult<Value> batch(qv_session::Session& s, std::vector<BatchStep> steps);
HostResult<Value> inspect(const qv_session::Session& s, const std::optional<std::string>& path);
HostResult<Value> open(qv_session::Session& s, const std::string& path);
HostResult<Value> save(qv_session::Session& s, const std::optional<std::string>& path);
HostResult<Value> undo(qv_session::Session& s);
HostResult<Value> redo(qv_session::Session& s);

HostError from(const qv_session::SessionError& e);

}  // namespace qv_mcp::session_host

namespace qv_mcp {

// A session owned for the host's whole life.
class SessionHost {
 public:
  SessionHost() = default;
  explicit SessionHost(qv_session::Session s) : session_(std::move(s)) {}

  qv_session::Session& session() { return session_; }

  HostResult<Value> list() { return session_host::list(session_); }
  HostResult<Value> describe(std::string_view id) { return session_host::describe(session_, id); }
  HostResult<Value> execute(std::string_view id, Value params) {
    return session_host::execute(session_, id, std::move(params));
  }
  HostResult<Value> batch(std::vector<BatchStep> steps) { return session_host::batch(session_, std::move(steps)); }
  HostResult<Value> inspect(const std::optional<std::string>& path) { return session_host::inspect(session_, path); }
  HostResult<Value> open(const std::string& path) { return session_host::open(session_, path); }
  HostResult<Value> save(const std::optional<std::string>& path) { return session_host::save(session_, path); }
  HostResult<Value> undo() { return session_host::undo(session_); }
  HostResult<Value> redo() { return session_host::redo(session_); }
  HostResult<std::optional<Png>> render(const Value&) { return std::optional<Png>(); }

 private:
  qv_session::Session session_;
};

static_assert(Host<SessionHost>);

}  // namespace qv_mcp
