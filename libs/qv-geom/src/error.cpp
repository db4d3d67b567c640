/*
 * Makes the library's error values and turns them into text. Each factory sets the kind and just
 * the members that kind uses, and both text forms switch on the kind and read no others. The kind
 * must therefore agree with the filled members. A mesh error is carried whole and supplies its own
 * text.
 */
#include "qv_geom/error.hpp"

#include <fmt/format.h>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"

namespace qv_geom {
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

// Gives the readable form; a wrapped mesh error is passed through without a prefix.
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
  // Reached only if kind holds none of the listed values.
  return {};
}

// Gives the structural form, naming the kind and quoting strings, so that kind and payload stay
// distinguishable. Doubled braces in the format string print as single ones.
std::string GeomError::debug() const {
  switch (kind) {
    case GeomErrorKind::NotImplemented: return "NotImplemented(" + qv_base::quoted(what) + ")";
    case GeomErrorKind::InvalidInput: return "InvalidInput(" + qv_base::quoted(text) + ")";
    case GeomErrorKind::NoConvergence:
      return fmt::format("NoConvergence {{ iterations: {}, residual: {} }}", iterations,
                         qv_base::num_debug(residual));
    case GeomErrorKind::Cancelled: return "Cancelled";
    case GeomErrorKind::Mesh: return "Mesh(" + mesh.debug() + ")";
  }
  return {};
}

}  // namespace qv_geom
