#include "qv_geom/error.hpp"

#include <fmt/format.h>

#include "qv_base/numtext.hpp"

namespace qv_geom {
namespace {
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
}  // namespace

GeomError GeomError::not_implemented(std::string_view what) {
  GeomError e;
  e.kind = GeomErrorKind::NotImplemented;
  e.what = what;
  return e;
}
GeomError GeomError::invalid(std::string message) {
  GeomError e;
  e.kind = GeomErrorKind::InvalidInput;
  e.text = std::move(message);
  return e;
}
GeomError GeomError::no_convergence(size_t iterations, double residual) {
  GeomError e;
  e.kind = GeomErrorKind::NoConvergence;
  e.iterations = iterations;
  e.residual = residual;
  return e;
}
GeomError GeomError::cancelled() {
  GeomError e;
  e.kind = GeomErrorKind::Cancelled;
  return e;
}
GeomError GeomError::from_mesh(qv_mesh::MeshError m) {
  GeomError e;
  e.kind = GeomErrorKind::Mesh;
  e.mesh = std::move(m);
  return e;
}

std::string GeomError::message() const {
  switch (kind) {
    case GeomErrorKind::NotImplemented: return fmt::format("not implemented yet: {}", what);
    case GeomErrorKind::InvalidInput: return fmt::format("invalid input: {}", text);
    case GeomErrorKind::NoConvergence:
      return fmt::format("did not converge after {} iterations (residual {})", iterations,
                         qv_base::num_plain(residual));
    case GeomErrorKind::Cancelled: return "cancelled";
    case GeomErrorKind::Mesh: return mesh.message();
  }
  return {};
}

std::string GeomError::debug() const {
  switch (kind) {
    case GeomErrorKind::NotImplemented: return "NotImplemented(" + quoted(what) + ")";
    case GeomErrorKind::InvalidInput: return "InvalidInput(" + quoted(text) + ")";
    case GeomErrorKind::NoConvergence:
      return fmt::format("NoConvergence {{ iterations: {}, residual: {} }}", iterations,
                         qv_base::num_debug(residual));
    case GeomErrorKind::Cancelled: return "Cancelled";
    case GeomErrorKind::Mesh: return "Mesh(" + mesh.debug() + ")";
  }
  return {};
}

}  // namespace qv_geom
