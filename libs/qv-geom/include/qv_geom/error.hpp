#pragma once
// The one error type of the geometry kernel.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "qv_mesh/mesh.hpp"

namespace qv_geom {

enum class GeomErrorKind { NotImplemented, InvalidInput, NoConvergence, Cancelled, Mesh };

struct GeomError {
  GeomErrorKind kind = GeomErrorKind::InvalidInput;
  std::string_view what;  // NotImplemented: a static text
  std::string text;       // InvalidInput message
  size_t iterations = 0;  // NoConvergence
  double residual = 0.0;
  qv_mesh::MeshError mesh;  // Mesh

  static GeomError not_implemented(std::string_view what);
  static GeomError invalid(std::string message);
  static GeomError no_convergence(size_t iterations, double residual);
  static GeomError cancelled();
  static GeomError from_mesh(qv_mesh::MeshError e);

  std::string message() const;
  std::string debug() const;
};

template <class T>
using GeomResult = std::expected<T, GeomError>;

}  // namespace qv_geom
