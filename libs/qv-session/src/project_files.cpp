#include "qv_session/session.hpp"

namespace qv_session {

SessionResult<qv_json::Value> Session::run_project(const Entry& entry, const qv_json::Value&) {
  return std::unexpected(SessionError::unknown_command(entry.spec.id));
}

}  // namespace qv_session
