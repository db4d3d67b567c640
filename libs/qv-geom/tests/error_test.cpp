/*
 * Pins the exact texts of geometry errors: message() gives the sentence to display, debug() a
 * structured form that names the kind and its fields.
 */
#include "qv_geom/error.hpp"

#include <cmath>

#include <gtest/gtest.h>

using qv_geom::GeomError;

TEST(GeomError, DisplayTexts) {
  EXPECT_EQ(GeomError::no_convergence(500, 0.000125).message(),
            "did not converge after 500 iterations (residual 0.000125)");
  // Residuals are written as plain decimals, without an exponent, whether tiny or huge.
  EXPECT_EQ(GeomError::no_convergence(3, 1e-7).message(), "did not converge after 3 iterations (residual 0.0000001)");
  EXPECT_EQ(GeomError::no_convergence(3, std::nan("")).message(),
            "did not converge after 3 iterations (residual NaN)");
  EXPECT_EQ(GeomError::no_convergence(1, 3e20).message(),
            "did not converge after 1 iterations (residual 300000000000000000000)");
  EXPECT_EQ(GeomError::invalid("").message(), "invalid input: ");
  EXPECT_EQ(GeomError::cancelled().message(), "cancelled");
  EXPECT_EQ(GeomError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(GeomError::no_convergence(12, 0.5).debug(), "NoConvergence { iterations: 12, residual: 0.5 }");
  // The debug form quotes the text and escapes quotes inside it.
  EXPECT_EQ(GeomError::invalid("a \"b\"").debug(), "InvalidInput(\"a \\\"b\\\"\")");
  auto m = qv_mesh::MeshError::index_out_of_range(0, 5, 5);
  // A wrapped mesh error keeps its own message, with no prefix added.
  EXPECT_EQ(GeomError::from_mesh(m).message(), m.message());
}
