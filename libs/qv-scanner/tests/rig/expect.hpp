/*
 * Compares two 3D vectors within a tolerance, naming the index of a differing component.
 */
#pragma once
#include <gtest/gtest.h>

#include "qv_scanner/rig/mod.hpp"

namespace qv_scanner::rig_test {

inline void expect_near3(const Vec3f& a, const Vec3f& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

}  // namespace qv_scanner::rig_test
